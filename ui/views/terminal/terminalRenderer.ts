// Which of xterm's renderers draws a pane. Measured with a 20 MiB `cat` (ui/bench/terminal-
// throughput.mjs): in the window (WebKitGTK, measured on software GL under Xvfb) the WebGL renderer
// drew about twice as fast as the canvas add-on and the DOM renderer; where the engine's
// WebGL is SwiftShader, the processor-only stand-in of headless Chromium, WebGL is the slowest of
// the three and the DOM renderer the fastest, about three times the canvas add-on. The canvas
// add-on won in neither engine, so it is not used.
import type { Terminal } from "@xterm/xterm";
import { WebglAddon } from "@xterm/addon-webgl";

export type RendererName = "dom" | "webgl";

// Whether the engine offers WebGL 2 that is drawn by something faster than SwiftShader.
export function webglWorthUsing(): boolean {
  try {
    const gl = document.createElement("canvas").getContext("webgl2");
    if (!gl) return false;
    const info = gl.getExtension("WEBGL_debug_renderer_info");
    const name = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? "");
    gl.getExtension("WEBGL_lose_context")?.loseContext();
    return !/swiftshader/i.test(name);
  } catch {
    return false;
  }
}

// Loads the renderer into an opened terminal; the answer tells which one draws it now. A WebGL
// context the engine takes back later (a lost GPU, too many contexts) hands the terminal back to
// the DOM renderer, which xterm restores by itself once the add-on is gone.
export function loadRenderer(term: Terminal, useWebgl = webglWorthUsing()): () => RendererName {
  let current: RendererName = "dom";
  if (useWebgl) {
    try {
      const webgl = new WebglAddon();
      webgl.onContextLoss(() => {
        current = "dom";
        webgl.dispose();
      });
      term.loadAddon(webgl);
      current = "webgl";
    } catch (error) {
      console.warn("WebGL renderer fallback to DOM renderer:", error);
    }
  }
  return () => current;
}
