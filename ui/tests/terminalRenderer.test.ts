import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The add-on stands in for xterm's: loading it can throw, and its context-loss event can fire.
const addon = vi.hoisted(() => ({ throwOnLoad: false, lose: null as null | (() => void), disposed: 0 }));
vi.mock("@xterm/addon-webgl", () => ({
  WebglAddon: class {
    onContextLoss(listener: () => void) {
      addon.lose = listener;
      return { dispose() {} };
    }
    dispose() {
      addon.disposed += 1;
    }
  },
}));

const { loadRenderer, webglWorthUsing } = await import("../views/terminal/terminalRenderer");

const UNMASKED_RENDERER_WEBGL = 0x9246;
const RENDERER = 0x1f01;

// A document whose canvases answer getContext("webgl2") as `context` says.
function withCanvas(context: () => unknown) {
  vi.stubGlobal("document", { createElement: () => ({ getContext: context }) });
}

function gl(unmasked: string | null, plain = "WebKit WebGL") {
  return {
    RENDERER,
    getExtension: (name: string) =>
      name === "WEBGL_debug_renderer_info" ? (unmasked === null ? null : { UNMASKED_RENDERER_WEBGL }) : { loseContext() {} },
    getParameter: (p: number) => (p === UNMASKED_RENDERER_WEBGL ? unmasked : p === RENDERER ? plain : null),
  };
}

const terminal = () => ({
  loadAddon: vi.fn(() => {
    if (addon.throwOnLoad) throw new Error("no context");
  }),
});

beforeEach(() => {
  addon.throwOnLoad = false;
  addon.lose = null;
  addon.disposed = 0;
});
afterEach(() => vi.unstubAllGlobals());

describe("whether WebGL is worth using", () => {
  it.each([
    ["llvmpipe, the window's software GL under X", () => gl("llvmpipe (LLVM 15.0.6, 256 bits)"), true],
    ["a GPU", () => gl("Mesa Intel(R) UHD Graphics 620 (KBL GT2)"), true],
    ["no renderer name offered: the plain one is read", () => gl(null), true],
    ["headless Chromium's SwiftShader", () => gl("ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero)), SwiftShader driver)"), false],
    ["SwiftShader named only in the plain renderer", () => gl(null, "Google SwiftShader"), false],
    ["no WebGL 2 at all", () => null, false],
    [
      "a canvas that throws",
      () => {
        throw new Error("blocked");
      },
      false,
    ],
  ])("%s", (_what, context, worth) => {
    withCanvas(context);
    expect(webglWorthUsing()).toBe(worth);
  });
});

describe("the renderer loaded", () => {
  it("is the DOM renderer, with nothing loaded, where WebGL is not worth it", () => {
    const term = terminal();
    expect(loadRenderer(term as never, false)()).toBe("dom");
    expect(term.loadAddon).not.toHaveBeenCalled();
  });

  it("is WebGL until its context is lost, then the DOM renderer again", () => {
    const term = terminal();
    const current = loadRenderer(term as never, true);
    expect(current()).toBe("webgl");
    addon.lose?.();
    expect(current()).toBe("dom");
    expect(addon.disposed).toBe(1);
  });

  it("falls back to the DOM renderer with a warning when the add-on cannot load", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    addon.throwOnLoad = true;
    expect(loadRenderer(terminal() as never, true)()).toBe("dom");
    expect(warn).toHaveBeenCalledWith("WebGL renderer fallback to DOM renderer:", expect.any(Error));
    warn.mockRestore();
  });
});
