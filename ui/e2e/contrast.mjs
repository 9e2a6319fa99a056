// Contrast audit of whatever the page shows: axe-core's colour-contrast rule for text (WCAG AA:
// 4.5 : 1, 3 : 1 for large text) and a check of our own for icons (3 : 1 for graphical objects),
// which axe does not look at.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// Puts axe into the page. An evaluated script runs outside the page's content security policy, so
// the policy stays exactly as the app sends it (an injected <script> element would be refused).
// axe paces its work with setTimeout, which a test may have frozen with the page's clock; so axe
// gets timers of its own that run on message events. Only its zero-delay steps matter: longer
// delays serve timeouts for frames and preloading, which the audit does not use, and never fire.
export async function injectAxe(page) {
  if (await page.evaluate(() => typeof window.axe === "object")) return;
  await page.evaluate(`(function (setTimeout, clearTimeout, setImmediate) {
${axeSource}
}).apply(window, (() => {
  const tasks = new Map();
  const channel = new MessageChannel();
  let next = 1;
  channel.port1.onmessage = (event) => {
    const task = tasks.get(event.data);
    tasks.delete(event.data);
    if (task) task();
  };
  const later = (fn, ms = 0, ...args) => {
    const id = next++;
    if (ms <= 1) {
      tasks.set(id, () => fn(...args));
      channel.port2.postMessage(id);
    }
    return id;
  };
  return [later, (id) => tasks.delete(id), undefined];
})())`);
}

// Runs in the page. Every lucide icon (drawn in `currentColor`), every status dot (a small round
// element filled with a colour and holding nothing) and each symbol glyph that axe leaves to us
// ("●", which it does not take for text) at the 3 : 1 of graphical objects, and the text of charts
// (SVG text, which axe takes for an image) at 4.5 : 1, each against what is painted under its
// centre: the backgrounds of the elements stacked there, composited top down until one is opaque,
// each at its own opacity. An icon scrolled out of view is scrolled in for the look and the
// scroll put back; icons under something else (a dialog's backdrop) are not looked at: they
// cannot be used until it closes. axe's colour helpers do the arithmetic, so text and icons are
// judged alike.
function graphicFailures({ exempt, within, extra }) {
  const { Color, flattenColors, getContrast } = window.axe.commons.color;
  const parse = (text) => {
    const c = new Color();
    c.parseString(text);
    return c;
  };
  const opacityOf = (el) => {
    let o = 1;
    for (let e = el; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
    return o;
  };
  const path = (el) => {
    const parts = [];
    for (let e = el; e && e !== document.body && parts.length < 5; e = e.parentElement) {
      const cls = [...e.classList].slice(0, 3).map((c) => `.${CSS.escape(c)}`).join("");
      const label = e.getAttribute("aria-label") ?? e.getAttribute("title");
      parts.unshift(`${e.tagName.toLowerCase()}${cls}${label ? `[${JSON.stringify(label)}]` : ""}`);
    }
    return parts.join(" > ");
  };
  // The colour under a point of `svg`: null when something else covers it there.
  const groundAt = (svg, x, y) => {
    const stack = document.elementsFromPoint(x, y);
    const own = stack.findIndex((e) => svg.contains(e) || e.contains(svg));
    if (own < 0) return null;
    const above = stack.slice(0, own).filter((e) => !svg.contains(e));
    if (above.some((e) => parse(getComputedStyle(e).backgroundColor).alpha > 0)) return null;
    const layers = [];
    for (const e of stack.slice(own)) {
      if (svg.contains(e)) continue;
      const s = getComputedStyle(e);
      if (s.backgroundImage !== "none") return { unknown: `drawn over an image or gradient (${path(e)})` };
      const c = parse(s.backgroundColor);
      if (c.alpha === 0) continue;
      c.alpha *= opacityOf(e);
      layers.push(c);
      if (c.alpha >= 1) break;
    }
    let bg = new Color(255, 255, 255, 1);
    for (const layer of layers.reverse()) bg = flattenColors(layer, bg);
    return { bg };
  };
  // Scroll positions changed to bring an icon into view, put back after the look.
  const scrolled = new Map();
  const bringIntoView = (svg) => {
    for (let e = svg.parentElement; e; e = e.parentElement) {
      if (!scrolled.has(e)) scrolled.set(e, [e.scrollLeft, e.scrollTop]);
    }
    svg.scrollIntoView({ block: "center", inline: "center" });
  };
  const failures = [];
  const unknown = [];
  try {
    const root = document.querySelector(within);
    const shapes = [...root.querySelectorAll("svg.lucide")].map((svg) => [svg, 3]);
    for (const e of root.querySelectorAll("span, div")) {
      if (e.childElementCount > 0 || e.textContent !== "") continue;
      const { width, height } = e.getBoundingClientRect();
      if (width < 4 || width > 12 || Math.abs(width - height) > 1) continue;
      const look = getComputedStyle(e);
      if (parseFloat(look.borderTopLeftRadius) < width / 2 || parse(look.backgroundColor).alpha === 0) continue;
      shapes.push([e, 3]);
    }
    for (const { selector, minimum } of extra) for (const e of document.querySelectorAll(selector)) shapes.push([e, minimum]);
    for (const [svg, minimum] of shapes) {
      const style = getComputedStyle(svg);
      if (style.visibility !== "visible" || style.display === "none" || svg.closest("[inert]")) continue;
      if (svg.getClientRects().length === 0) continue;
      if (exempt.some((x) => svg.closest(x.selector))) continue;
      // Disabled controls are exempt from the contrast criteria, as axe treats their text.
      if (svg.closest("button:disabled, [aria-disabled='true'], fieldset:disabled")) continue;
      const centre = () => {
        const box = svg.getBoundingClientRect();
        return [box.left + box.width / 2, box.top + box.height / 2, box.width > 0 && box.height > 0];
      };
      let [x, y, drawn] = centre();
      if (!drawn) continue;
      let ground = x >= 0 && y >= 0 && x < innerWidth && y < innerHeight ? groundAt(svg, x, y) : null;
      if (ground === null) {
        // Scrolled out of its box, or off the window: looked at where a user would scroll it.
        bringIntoView(svg);
        [x, y] = centre();
        ground = groundAt(svg, x, y);
      }
      if (ground === null) continue;
      if (ground.unknown) {
        unknown.push({ target: path(svg), unknown: ground.unknown });
        continue;
      }
      const { bg } = ground;
      const painted = (paint) => svg instanceof SVGElement && paint !== "none" && !/^url|currentcolor/i.test(paint);
      const dot = svg instanceof HTMLElement && svg.textContent === "";
      const fg = parse(
        dot ? style.backgroundColor : svg instanceof SVGTextElement ? style.fill : painted(style.stroke) ? style.stroke : style.color,
      );
      fg.alpha *= opacityOf(svg);
      const shown = flattenColors(fg, bg);
      const ratio = getContrast(bg, shown);
      if (ratio + 1e-9 < minimum) {
        failures.push({ target: path(svg), fg: shown.toHexString(), bg: bg.toHexString(), ratio: Math.round(ratio * 100) / 100, minimum });
      }
    }
  } finally {
    for (const [e, [left, top]] of scrolled) {
      e.scrollLeft = left;
      e.scrollTop = top;
    }
  }
  return { failures, unknown };
}

function describeNode(node) {
  const data = node.any?.[0]?.data ?? {};
  const where = node.target.join(" ");
  if (data.contrastRatio !== undefined && data.fgColor) {
    return `${where}: ${data.fgColor} on ${data.bgColor} is ${data.contrastRatio} : 1, needs ${data.expectedContrastRatio} (${JSON.stringify(
      node.html.slice(0, 120),
    )})`;
  }
  return `${where}: ${data.messageKey ?? node.failureSummary ?? "unjudged"} (${JSON.stringify(node.html.slice(0, 120))})`;
}

// The part of the page a user can work with: the topmost open modal dialog when there is one (what
// lies under its backdrop cannot be used until it closes), else the whole document.
const TOPMOST = `(() => {
  const modal = '[role="dialog"][aria-modal="true"], [role="dialog"][data-state="open"], [role="alertdialog"]';
  const open = [...document.querySelectorAll(modal)].filter(
    (d) => d.getClientRects().length > 0 && getComputedStyle(d).visibility === "visible",
  );
  const top = open[open.length - 1];
  if (!top) return "html";
  top.setAttribute("data-vc-audit", "");
  for (const d of document.querySelectorAll("[data-vc-audit]")) if (d !== top) d.removeAttribute("data-vc-audit");
  return "[data-vc-audit]";
})()`;

// Audits the page as it stands. `within`: a selector of the part to audit (by default the topmost
// dialog or the whole page). `exceptions`: [{ selector, reason }], elements (or their descendants)
// that are exempt, each with why. Returns the failures of text and of graphics (icons, symbols,
// chart labels), each line naming the element, its colours and the ratio; and what neither check
// could judge (text over an image or a gradient), for a look by eye.
export async function auditContrast(page, { within = null, exceptions = [] } = {}) {
  await injectAxe(page);
  // Colours are read where they settle: running transitions (the theme's 150 ms fades) jump to
  // their end, and endless animations (pulse, spin) are held at their start, fully opaque, for the
  // length of the audit.
  await page.evaluate(() => {
    const held = [];
    for (const a of document.getAnimations()) {
      if (a.effect?.getComputedTiming().endTime === Infinity) {
        // The test pages freeze their animations already (harness.mjs): those stay frozen after.
        if (a.playState === "running") held.push(a);
        a.pause();
        a.currentTime = 0;
      } else if (a.playState === "running") a.finish();
    }
    window.__vc_held_animations = held;
  });
  const scope = within ?? (await page.evaluate(TOPMOST));
  const exempt = exceptions.map(({ selector, reason }) => ({ selector, reason }));
  try {
    const result = await page.evaluate(
      async ({ exempt, scope }) => {
        const excused = (target) => {
          const el = document.querySelector(target.join(" "));
          return el !== null && exempt.some((x) => el.closest(x.selector));
        };
        const res = await window.axe.run(document.querySelector(scope), {
          runOnly: { type: "rule", values: ["color-contrast"] },
          preload: false,
          resultTypes: ["violations", "incomplete"],
        });
        const strip = (nodes) =>
          nodes.filter((n) => !excused(n.target)).map((n) => ({ target: n.target, html: n.html, any: n.any.map((a) => ({ data: a.data })) }));
        return {
          violations: res.violations.flatMap((v) => strip(v.nodes)),
          incomplete: res.incomplete.flatMap((v) => strip(v.nodes)),
        };
      },
      { exempt, scope },
    );
    const minimumOf = (n) => {
      const key = n.any.find((a) => a.data?.messageKey)?.data.messageKey;
      if (key === "nonBmp") return 3;
      if (key === "imgNode" && /^<text\b/.test(n.html)) return 4.5;
      return null;
    };
    const extra = result.incomplete.filter((n) => minimumOf(n) !== null).map((n) => ({ selector: n.target.join(" "), minimum: minimumOf(n) }));
    const graphics = await page.evaluate(graphicFailures, { exempt, within: scope, extra });
    return {
      text: result.violations.map(describeNode),
      graphics: graphics.failures.map((f) => `${f.target}: ${f.fg} on ${f.bg} is ${f.ratio} : 1, needs ${f.minimum}`),
      unjudged: [
        ...result.incomplete.filter((n) => minimumOf(n) === null).map(describeNode),
        ...graphics.unknown.map((f) => `graphic ${f.target}: ${f.unknown}`),
      ],
    };
  } finally {
    await page.evaluate(() => {
      for (const a of window.__vc_held_animations.splice(0)) a.play();
    });
  }
}
