import postcss from "postcss";
import tailwindcss from "tailwindcss";
import { describe, expect, it } from "vitest";
import config from "../tailwind.config";

async function utilities(classes: string): Promise<string> {
  const result = await postcss([
    tailwindcss({ ...config, content: [{ raw: classes, extension: "html" }] }),
  ]).process("@tailwind utilities;", { from: undefined });
  return result.css;
}

function rule(css: string, cls: string): string | null {
  const escaped = cls.replace(/[/.]/g, (c) => `\\\\${c}`);
  const m = new RegExp(`\\.${escaped}\\s*\\{([^}]*)\\}`).exec(css);
  return m ? m[1]!.replace(/\s+/g, " ").trim() : null;
}

describe("utility classes", () => {
  it("maps colour names to tokens, with opacity", async () => {
    const css = await utilities(
      "bg-status-ok/15 border-accent/30 text-status-success bg-status-danger text-status-error bg-sidebar",
    );
    expect(rule(css, "bg-status-ok/15")).toContain("var(--status-ok) calc(0.15 * 100%)");
    expect(rule(css, "border-accent/30")).toContain("var(--accent) calc(0.3 * 100%)");
    expect(rule(css, "text-status-success")).toContain("var(--status-ok)");
    expect(rule(css, "bg-status-danger")).toContain("var(--status-crit)");
    expect(rule(css, "text-status-error")).toContain("var(--status-crit)");
    expect(rule(css, "bg-sidebar")).toContain("var(--bg-sidebar)");
  });

  it("has no rule for colour names outside the token set", async () => {
    const css = await utilities("text-tertiary bg-surface-subtle bg-background text-accent-fg bg-app");
    expect(css.match(/^\.[^{]+/gm)?.map((s) => s.trim())).toEqual([".bg-app"]);
  });

  it("keeps the stock palette", async () => {
    const css = await utilities("text-red-500 bg-slate-900/50");
    expect(rule(css, "text-red-500")).not.toBeNull();
    expect(rule(css, "bg-slate-900/50")).not.toBeNull();
  });

  it.each([
    ["text-page-title", "font-size: 20px; line-height: 26px; font-weight: 600"],
    ["text-section-title", "font-size: 14px; line-height: 20px; font-weight: 600"],
    ["text-card-title", "font-size: 13px; line-height: 18px; font-weight: 600"],
    ["text-app-title", "font-size: 13px; line-height: 18px; font-weight: 600"],
    ["text-body", "font-size: 13px; line-height: 19px; font-weight: 400"],
    ["text-metadata", "font-size: 12px; line-height: 16px; font-weight: 400"],
    ["text-caption", "font-size: 11px; line-height: 15px; font-weight: 400"],
  ])("type scale %s", async (cls, declarations) => {
    expect(rule(await utilities(cls), cls)).toBe(declarations);
  });

  it("offers only the app's radii and the stock animations", async () => {
    const css = await utilities(
      "rounded rounded-md rounded-lg rounded-xl rounded-full rounded-px rounded-none rounded-sm rounded-2xl " +
        "animate-spin animate-pulse animate-ping animate-bounce animate-fade-in animate-in zoom-in-95 slide-in-from-top-2",
    );
    expect(rule(css, "rounded")).toBe("border-radius: 4px");
    expect(rule(css, "rounded-md")).toBe("border-radius: 6px");
    expect(rule(css, "rounded-lg")).toBe("border-radius: 8px");
    expect(rule(css, "rounded-xl")).toBe("border-radius: 0.75rem");
    expect(rule(css, "rounded-px")).toBe("border-radius: 1px");
    expect(rule(css, "rounded-sm")).toBeNull();
    expect(rule(css, "rounded-2xl")).toBeNull();
    for (const a of ["spin", "pulse", "ping", "bounce"]) expect(rule(css, `animate-${a}`)).not.toBeNull();
    for (const a of ["animate-fade-in", "animate-in", "zoom-in-95", "slide-in-from-top-2"]) {
      expect(rule(css, a)).toBeNull();
    }
  });
});
