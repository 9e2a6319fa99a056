// A list scrolled as a wheel does, one step a frame, measured in the page (for the benches). Each
// step moves the scroll box by `step` pixels at the start of an animation frame. Figures:
//   - frame: the time between frames (a step that costs no more than a frame keeps the display's
//     16.7 ms);
//   - main: the page's main-thread processor time per step, from a trace (thread time, so a loaded
//     machine that takes the processor away from the page does not count), and what of it went to
//     styles, layout and paint;
//   - styled: the elements whose style was worked out again per step;
//   - longTasks: the milliseconds of tasks over 50 ms the browser reported meanwhile.
export async function scrollSteps(page, selector, { steps = 40, step = 120 } = {}) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  await cdp.send("Tracing.start", { categories: "devtools.timeline,disabled-by-default-devtools.timeline", transferMode: "ReportEvents" });
  let result;
  try {
    result = await page.evaluate(
      ([sel, n, dy]) =>
        new Promise((resolve, reject) => {
          const box = document.querySelector(sel);
          if (!box) return reject(new Error(`no scroll box ${sel}`));
          box.scrollTop = 0;
          let longTasks = 0;
          const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => (longTasks += e.duration)));
          observer.observe({ type: "longtask" });
          const deltas = [];
          let last = 0;
          let done = 0;
          const tick = (now) => {
            if (last) deltas.push(now - last);
            last = now;
            if (done === n) {
              // The long tasks of the last frame are reported after it.
              setTimeout(() => {
                observer.takeRecords().forEach((e) => (longTasks += e.duration));
                observer.disconnect();
                resolve({ deltas, longTasks, moved: box.scrollTop > 0 });
              }, 100);
              return;
            }
            done += 1;
            box.scrollTop += dy;
            requestAnimationFrame(tick);
          };
          // Two frames first, so the steps start on a drawn page.
          requestAnimationFrame(() => requestAnimationFrame(tick));
        }),
      [selector, steps, step],
    );
  } finally {
    const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
    await cdp.send("Tracing.end");
    await complete;
    await cdp.detach().catch(() => undefined);
  }
  if (!result.moved) throw new Error(`${selector} did not scroll`);
  const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain");
  const on = (e) => main && e.pid === main.pid && e.tid === main.tid && e.ph === "X";
  const ms = (name) => events.filter((e) => on(e) && e.name === name).reduce((sum, e) => sum + (e.tdur ?? e.dur ?? 0), 0) / 1000 / steps;
  const styled = events.filter((e) => on(e) && e.name === "UpdateLayoutTree").reduce((sum, e) => sum + (e.args?.elementCount ?? 0), 0) / steps;
  const sorted = [...result.deltas].sort((a, b) => a - b);
  return {
    frame: sorted[Math.floor(sorted.length / 2)],
    main: ms("RunTask"),
    style: ms("UpdateLayoutTree"),
    layout: ms("Layout"),
    paint: ms("Paint"),
    styled,
    longTasks: result.longTasks,
  };
}

// Adds one scroll's figures to a bench table under `what`.
export function addScroll(table, what, variant, figures) {
  table.add(`${what}: median frame`, variant, figures.frame);
  table.add(`${what}: main thread per step`, variant, figures.main);
  table.add(`${what}: of it styles`, variant, figures.style);
  table.add(`${what}: of it layout`, variant, figures.layout);
  table.add(`${what}: of it paint`, variant, figures.paint);
  table.add(`${what}: elements styled per step`, variant, figures.styled);
  table.add(`${what}: long tasks over the 40 steps`, variant, figures.longTasks);
}
