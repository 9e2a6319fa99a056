// The window's benchmark has no page of its own to load xterm.js into, so its ceiling is measured
// here: xterm.js alone, with a pane's options, renderer and size, fed the chunks that pane was fed,
// over the pane and gone once it has drawn. It resolves with the milliseconds from the first
// write to the frame after the last one was parsed.
import { Terminal, type ITerminalOptions } from "@xterm/xterm";
import { loadRenderer, type RendererName } from "./terminalRenderer";

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

export async function replayAlone(
  over: Element,
  options: ITerminalOptions,
  size: { cols: number; rows: number },
  renderer: RendererName,
  chunks: readonly string[],
): Promise<number> {
  const box = over.getBoundingClientRect();
  const host = document.createElement("div");
  host.style.cssText = `position:fixed;left:${box.left}px;top:${box.top}px;width:${box.width}px;height:${box.height}px;z-index:2147483647`;
  document.body.appendChild(host);
  const term = new Terminal({ ...options, linkHandler: null });
  try {
    term.open(host);
    loadRenderer(term, renderer === "webgl");
    term.resize(size.cols, size.rows);
    await nextFrame();
    const t0 = performance.now();
    await new Promise<void>((resolve) => {
      if (chunks.length === 0) resolve();
      chunks.forEach((chunk, i) => term.write(chunk, i === chunks.length - 1 ? resolve : undefined));
    });
    await nextFrame();
    return performance.now() - t0;
  } finally {
    term.dispose();
    host.remove();
  }
}
