// Real-sized lists against the real dispatcher and the loopback sshd: 2,000 processes, a journal
// of 5,000 entries and a directory of 5,000 files, and a fleet of 1,000 servers. Only the rows in
// view are drawn, yet the whole list is there: scrolling to the end shows the last row, a filter
// finds a row far down, and assistive technology hears the real count.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { FAKE_SETTINGS, fakeServer, LIST_ROWS, screenshot, until, useSite, useWorld, worldSkipReason } from "./harness.mjs";

const skip = worldSkipReason();

// Fewer than this many row elements may exist for a list of thousands.
const DRAWN_LIMIT = 200;

// Scrolls the element that `locator` finds to its end (or to `top`), as a wheel would.
const scrollBox = (locator, top = "end") =>
  locator.evaluate((el, t) => {
    el.scrollTop = t === "end" ? el.scrollHeight : t;
  }, top);

// Whether the element of `inner` lies wholly inside the visible part of the element of `outer`.
async function shownInside(inner, outer) {
  const [a, b] = [await inner.boundingBox(), await outer.boundingBox()];
  return a !== null && b !== null && a.y >= b.y - 1 && a.y + a.height <= b.y + b.height + 1;
}

// Waits until `inner` is drawn and in view inside `outer`. A list settles its scroll over a few
// frames; where the page's clock is held, `page` moves it on by a frame at a time meanwhile.
// Scrolls `box` to its end until `inner` is in view: rows measured as they are drawn can make the
// end move once more after the first scroll.
async function scrollUntilShown(box, inner, what) {
  for (let i = 0; !(await inner.count()) || !(await shownInside(inner, box)); i += 1) {
    if (i > 400) assert.fail(`${what} is not in view`);
    await scrollBox(box);
    await new Promise((r) => setTimeout(r, 25));
  }
}

async function waitShown(inner, outer, what, page = null) {
  for (let i = 0; !(await inner.count()) || !(await shownInside(inner, outer)); i += 1) {
    if (i > 400) assert.fail(`${what} is not in view`);
    if (page) await page.clock.runFor(20);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// In the page: the boxes of a table's head cells and of each drawn row and its cells, rows in their
// order in the list.
const tableBoxes = (table) =>
  table.evaluate((el, rowsSelector) => {
    const box = (e) => {
      const r = e.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
    };
    const rows = [...el.querySelectorAll(rowsSelector)].map((tr) => ({
      index: Number(tr.getAttribute("aria-rowindex")),
      box: box(tr),
      cells: [...tr.querySelectorAll(':scope > [role="cell"]')].map(box),
    }));
    return {
      box: box(el.parentElement),
      head: box(el.querySelector('[role="rowgroup"]')),
      columns: [...el.querySelectorAll('[role="columnheader"]')].map(box),
      rows: rows.sort((a, b) => a.index - b.index),
    };
  }, LIST_ROWS);

const near = (a, b) => Math.abs(a - b) < 0.75;

// Each drawn row starts where the one before it ends (none overlaps another or leaves a gap),
// and each cell stands under its column's head.
function assertRowsInLine({ columns, rows }, what) {
  assert.ok(rows.length > 0, `${what}: no rows drawn`);
  rows.forEach((row, i) => {
    if (i > 0) {
      assert.equal(row.index, rows[i - 1].index + 1, `${what}: rows drawn are not one run`);
      assert.ok(near(row.box.top, rows[i - 1].box.bottom), `${what}: row ${row.index} starts at ${row.box.top}, the one before ends at ${rows[i - 1].box.bottom}`);
    }
    assert.equal(row.cells.length, columns.length, `${what}: row ${row.index} has ${row.cells.length} cells`);
    row.cells.forEach((cell, c) => {
      assert.ok(near(cell.left, columns[c].left) && near(cell.right, columns[c].right), `${what}: row ${row.index}, column ${c + 1} is not under its head`);
    });
  });
}

describe("long lists", { skip }, () => {
  let server;
  let files;
  // The directory is the suite's own; it goes when the suite ends.
  after(() => {
    if (files) rmSync(files, { recursive: true, force: true });
  });
  const t = useWorld();

  before(async () => {
    const { world } = t;
    server = await world.addServer("key", { name: "Big box" });
    // 2,000 processes with fixed figures: CPU falls with the number, so the default order (CPU,
    // highest first) ends with worker 2000. Other uses of ps (the metrics probe) are left alone.
    world.addStub(
      "ps",
      `#!/bin/sh\ncase "$2" in pid,ppid,user*)\n  echo "    PID    PPID USER     %CPU %MEM   RSS STAT  STARTED COMMAND"\n` +
        `  awk 'BEGIN { for (i = 1; i <= 2000; i++) printf "%7d %7d %-8s %4.1f %4.1f %5d S    10:00:00 /usr/bin/worker --id %d --queue q%d\\n", ` +
        `i + 100, 1, "app", (2000 - i) / 100, 1, 1000 + i, i, i % 17 }'\n  exit 0 ;;\nesac\nexec /usr/bin/ps "$@"\n`,
    );
    // A journal of 5,000 entries, oldest first; the last reads "request 4999 ...".
    world.addStub(
      "journalctl",
      "#!/bin/sh\nawk 'BEGIN { for (i = 0; i < 5000; i++) " +
        "printf \"{\\\"__REALTIME_TIMESTAMP\\\":\\\"%.0f\\\",\\\"PRIORITY\\\":\\\"6\\\",\\\"_SYSTEMD_UNIT\\\":\\\"svc%d.service\\\"," +
        "\\\"MESSAGE\\\":\\\"request %d served in %d ms\\\"}\\n\", 1797408000000000 + i * 1000, i % 23, i, i % 250 }'\n",
    );
    files = mkdtempSync(join(tmpdir(), "vc-long-dir-"));
    for (let i = 0; i < 5000; i += 1) writeFileSync(join(files, `file-${String(i).padStart(5, "0")}.txt`), "x");
    const owner = world.sshd.users.key.username;
    execFileSync("chown", ["-R", `${owner}:${owner}`, files]);
  });

  async function openTab(tab) {
    const app = await t.open();
    await app.openTab(server, tab);
    return { page: app.page, watch: app };
  }

  it("lists 2,000 processes drawing only the rows in view", async () => {
    const { page, watch } = await openTab("Processes");
    await page.getByText("Showing 2000 of 2000 processes").waitFor();
    const table = page.getByRole("table");
    const box = table.locator("xpath=..");
    assert.equal(await table.getAttribute("aria-rowcount"), "2001");
    const rows = page.locator(LIST_ROWS);
    assert.ok((await rows.count()) < DRAWN_LIMIT, `${await rows.count()} rows drawn`);
    await waitShown(rows.filter({ hasText: "--id 1 --queue" }), box, "the first process");

    await scrollBox(box);
    const last = rows.filter({ hasText: "--id 2000 --queue" });
    await waitShown(last, box, "the last process");
    assert.equal(await last.getAttribute("aria-rowindex"), "2001");
    assert.ok((await rows.count()) < DRAWN_LIMIT);
    await screenshot(page, "long-processes-end");

    // A process far down in the list, found by the search from the top of the table.
    await scrollBox(box, 0);
    await page.getByRole("searchbox", { name: "Search processes" }).fill("--id 1999 ");
    await page.getByText("Showing 1 of 2000 processes").waitFor();
    await waitShown(rows.filter({ hasText: "--id 1999 --queue" }), box, "the process found");
    assert.equal(await table.getAttribute("aria-rowcount"), "2");
    assert.deepEqual(await watch.finish(), []);
  });

  // Each process row has a rule under it but the list's own last row, which sits on the table's
  // edge; a row that merely is the last one drawn (below the box, waiting to scroll in) keeps its rule.
  it("rules off every process row but the list's last", async () => {
    const { page, watch } = await openTab("Processes");
    await page.getByText("Showing 2000 of 2000 processes").waitFor();
    const table = page.getByRole("table");
    const box = table.locator("xpath=..");
    const rows = page.locator(LIST_ROWS);
    const rules = () =>
      table.evaluate(
        (el, selector) =>
          [...el.querySelectorAll(selector)].map((tr) => [Number(tr.getAttribute("aria-rowindex")), getComputedStyle(tr).borderBottomWidth]),
        LIST_ROWS,
      );
    await waitShown(rows.filter({ hasText: "--id 1 --queue" }), box, "the first process");
    const top = await rules();
    assert.ok(top.length > 1);
    assert.deepEqual(top.filter(([, width]) => width !== "1px"), [], "rows without their rule at the top of the list");

    await scrollBox(box);
    await waitShown(rows.filter({ hasText: "--id 2000 --queue" }), box, "the last process");
    const end = new Map(await rules());
    assert.equal(end.get(2001), "0px", "the list's last row");
    assert.equal(end.get(2000), "1px", "the row above the last");
    assert.deepEqual([...end].filter(([index, width]) => index !== 2001 && width !== "1px"), [], "rows without their rule at the end");
    assert.deepEqual(await watch.finish(), []);
  });

  it("shows a journal of 5,000 entries drawing only the entries in view", async () => {
    const { page, watch } = await openTab("Logs");
    await page.getByText("Streaming the newest 5000 events from journald").waitFor();
    const pane = page.getByRole("log", { name: "Log events" });
    const entry = (n) => pane.locator(":scope > div").filter({ hasText: new RegExp(`request ${n} served`) });
    const drawn = () => pane.locator(":scope > div:has(span)").count();
    // Auto-scroll keeps the pane at its end: the newest entry is in view.
    await waitShown(entry(4999), pane, "the newest entry");
    assert.ok((await drawn()) < DRAWN_LIMIT, `${await drawn()} entries drawn`);

    await page.getByRole("button", { name: "Auto-scroll to bottom" }).click();
    await scrollBox(pane, 0);
    await waitShown(entry(0), pane, "the oldest entry");
    await scrollBox(pane);
    await waitShown(entry(4999), pane, "the newest entry after scrolling");
    assert.ok((await drawn()) < DRAWN_LIMIT);

    // The filter reaches an entry far from the end; it is drawn and marked.
    await page.getByRole("textbox", { name: "Filter logs" }).fill("request 1234 served");
    await page.getByText("Streaming 1 match in the newest 200 events from journald").waitFor();
    await waitShown(entry(1234), pane, "the entry found");
    assert.deepEqual(await pane.locator("mark").allInnerTexts(), ["request 1234 served"]);
    assert.deepEqual(await watch.finish(), []);
  });

  // The rows are placed one by one rather than laid out as one table: they must still line up
  // under the head and follow one another, at the top, in the middle and at the end of the list,
  // with the head kept at the top of the box.
  const tables = [
    {
      tab: "Processes",
      ready: (page) => page.getByText("Showing 2000 of 2000 processes").waitFor(),
    },
    {
      tab: "Files",
      ready: async (page, watch) => {
        const { calls } = watch;
        await until(async () => (await calls.sent("list_directory")) > 0 && (await calls.waiting("list_directory")) === 0, "the home listing");
        const path = page.getByLabel("Path", { exact: true });
        await path.fill(files);
        await path.press("Enter");
        await page.getByRole("cell", { name: "file-00000.txt" }).waitFor();
      },
    },
  ];
  for (const { tab, ready } of tables) {
    it(`draws the ${tab.toLowerCase()} rows in line with the head and one after another`, async () => {
      const { page, watch } = await openTab(tab);
      await ready(page, watch);
      const table = page.getByRole("table");
      const box = table.locator("xpath=..");
      for (const where of ["top", "middle", "end"]) {
        const top = await box.evaluate((el, w) => {
          el.scrollTop = w === "top" ? 0 : w === "middle" ? (el.scrollHeight - el.clientHeight) / 2 : el.scrollHeight;
          return el.scrollTop;
        }, where);
        // The rows for the new place are drawn once the list has seen the scroll.
        await until(async () => {
          const { rows, head } = await tableBoxes(table);
          return rows.some((r) => r.box.top <= head.bottom + 1 && r.box.bottom > head.bottom);
        }, `the ${tab} rows at the ${where}`);
        const boxes = await tableBoxes(table);
        assertRowsInLine(boxes, `${tab} at the ${where}`);
        assert.ok(near(boxes.head.top, boxes.box.top), `${tab} at the ${where}: the head has left the top of the box (scrolled to ${top})`);
      }
      const { rows, box: outer } = await tableBoxes(table);
      const last = rows[rows.length - 1];
      assert.equal(last.index, Number(await table.getAttribute("aria-rowcount")));
      assert.ok(last.box.bottom <= outer.bottom + 1, `${tab}: the last row ends below the box`);
      assert.deepEqual(await watch.finish(), []);
    });
  }

  // Each long list fills the height under its toolbar at any window size and is the one thing
  // that scrolls: nothing around it scrolls its toolbar or head away, its end is inside the
  // window, and scrolling it brings its last row into view.
  const fillers = [
    {
      tab: "Logs",
      ready: (page) => page.getByText("Streaming the newest 5000 events from journald").waitFor(),
      list: (page) => page.getByRole("log", { name: "Log events" }),
      last: (page) => page.getByRole("log", { name: "Log events" }).locator(":scope > div").filter({ hasText: /request 4999 served/ }),
      toolbar: (page) => page.getByRole("group", { name: "Source" }),
    },
    {
      tab: "Files",
      ready: tables[1].ready,
      list: (page) => page.getByRole("table").locator("xpath=.."),
      last: (page) => page.getByRole("row").filter({ hasText: "file-04999.txt" }),
      toolbar: (page) => page.getByRole("columnheader", { name: "Name" }),
    },
  ];
  for (const { tab, ready, list, last, toolbar } of fillers) {
    for (const [width, height] of [
      [1280, 800],
      [1920, 1080],
    ]) {
      it(`keeps the ${tab} list the one scroller, filling the window at ${width}x${height}`, async () => {
        const app = await t.open();
        const { page } = app;
        await page.setViewportSize({ width, height });
        await app.openTab(server, tab);
        await ready(page, app);
        const box = list(page);
        const scrolling = () =>
          box.evaluate((own) =>
            [document.documentElement, document.body, ...document.querySelectorAll("body *")]
              .filter((el) => el !== own && /auto|scroll/.test(getComputedStyle(el).overflowY) && el.scrollHeight > el.clientHeight + 1)
              .map((el) => `${el.tagName.toLowerCase()}.${el.className}`),
          );
        assert.deepEqual(await scrolling(), [], "something besides the list scrolls");
        assert.ok(await page.evaluate(() => document.documentElement.scrollHeight <= window.innerHeight));
        const shown = await box.boundingBox();
        assert.ok(shown.y + shown.height <= height, `${tab}: the list ends at ${shown.y + shown.height}, below the window`);
        // Filling: the list reaches down to the window's foot, less its padding and footer.
        assert.ok(height - (shown.y + shown.height) < 80, `${tab}: the list ends at ${shown.y + shown.height} of ${height}`);
        const before = await toolbar(page).boundingBox();

        await scrollUntilShown(box, last(page), `the last ${tab} row`);
        const end = await last(page).boundingBox();
        assert.ok(end.y + end.height <= height, `${tab}: the last row ends at ${end.y + end.height}, below the window`);
        assert.deepEqual(await toolbar(page).boundingBox(), before, `${tab}: the toolbar moved when the list scrolled`);
        assert.deepEqual(await scrolling(), []);
        for (const colorScheme of ["dark", "light"]) {
          await page.emulateMedia({ colorScheme });
          await screenshot(page, `fill-${tab.toLowerCase()}-${width}x${height}-${colorScheme}`);
        }
        assert.deepEqual(await app.finish(), []);
      });
    }
  }

  it("draws journal entries one after another with wrapping on and off", async () => {
    const app = await t.open();
    // A narrow window: the entries' messages no longer fit on one line.
    await app.page.setViewportSize({ width: 700, height: 800 });
    await app.openTab(server, "Logs");
    const { page } = app;
    await page.getByText("Streaming the newest 5000 events from journald").waitFor();
    const pane = page.getByRole("log", { name: "Log events" });
    const entries = () =>
      pane.evaluate((el) =>
        [...el.querySelectorAll(":scope > div:has(span)")]
          .map((e) => ({ index: Number(e.dataset.index), top: e.getBoundingClientRect().top, bottom: e.getBoundingClientRect().bottom }))
          .sort((a, b) => a.index - b.index),
      );
    const inLine = (list) => list.length > 0 && list.every((e, i) => i === 0 || near(e.top, list[i - 1].bottom));
    const assertInLine = (list, what) => {
      assert.ok(list.length > 0, `${what}: no entries drawn`);
      list.forEach((e, i) => {
        if (i > 0) assert.ok(near(e.top, list[i - 1].bottom), `${what}: entry ${e.index} starts at ${e.top}, the one before ends at ${list[i - 1].bottom}`);
      });
    };
    // The entries once `ready` holds and they follow one another. An entry that changes height is
    // placed anew once the list has measured it, a frame or so after the browser has laid it out:
    // what is asked is where they end up, and a list that never gets there fails with the entries
    // it was left with.
    const settled = async (ready, what) => {
      let list = [];
      try {
        await until(async () => ready((list = await entries())) && inLine(list), what);
      } catch (err) {
        assertInLine(list, what);
        throw err;
      }
      return list;
    };
    const heights = (list) => new Set(list.map((e) => Math.round(e.bottom - e.top)));
    const wrap = page.getByRole("button", { name: "Toggle Line Wrap" });

    const wrapped = await settled((list) => list.some((e) => e.index === 4999), "the newest entry, wrapped");
    assert.ok(Math.max(...heights(wrapped)) > 30, `entries of ${[...heights(wrapped)]} px: no message wrapped`);

    await wrap.click();
    await until(async () => (await wrap.getAttribute("aria-pressed")) === "false", "wrapping off");
    const lines = await settled((list) => Math.max(...heights(list)) < 30, "entries of one line each");
    assert.equal(heights(lines).size, 1);

    await wrap.click();
    await settled((list) => Math.max(...heights(list)) > 30, "wrapped entries again");
    assert.deepEqual(await app.finish(), []);
  });

  it("lists a directory of 5,000 files drawing only the rows in view", async () => {
    const { page, watch } = await openTab("Files");
    // The path is typed once the home listing is in: a listing that answers later sets the field.
    const { calls } = watch;
    await until(async () => (await calls.sent("list_directory")) > 0 && (await calls.waiting("list_directory")) === 0, "the home listing");
    const path = page.getByLabel("Path", { exact: true });
    await path.fill(files);
    await path.press("Enter");
    const table = page.getByRole("table");
    await page.getByRole("cell", { name: "file-00000.txt" }).waitFor();
    assert.equal(await table.getAttribute("aria-rowcount"), "5001");
    const box = table.locator("xpath=..");
    const rows = page.locator(LIST_ROWS);
    assert.ok((await rows.count()) < DRAWN_LIMIT, `${await rows.count()} rows drawn`);

    await scrollBox(box);
    const last = rows.filter({ has: page.getByTitle("file-04999.txt", { exact: true }) });
    await waitShown(last, box, "the last file");
    assert.equal(await last.getAttribute("aria-rowindex"), "5001");

    await page.getByLabel("Filter files").fill("04321");
    await waitShown(rows.filter({ has: page.getByTitle("file-04321.txt", { exact: true }) }), box, "the file found");
    assert.equal(await table.getAttribute("aria-rowcount"), "2");
    assert.deepEqual(await watch.finish(), []);
  });

});

// The dashboard, the sidebar and the palette take the fleet from the root: the page's bridge
// stands in for the backend here.
describe("fleet of many servers", () => {
  const s = useSite();

  // The dashboard and sidebar take the fleet from the root: the page's bridge stands in for the
  // backend here, answering get_servers with 1,000 records at once.
  it("shows a fleet of 1,000 servers on the dashboard, in the sidebar and in the palette", async () => {
    const fleet = Array.from({ length: 1000 }, (_, i) =>
      fakeServer({ id: `fleet-${i}`, name: `node-${String(i).padStart(4, "0")}`, host: `10.0.${Math.floor(i / 250)}.${i % 250}`, username: "ops" }),
    );
    const app = await s.open({
      replies: {
        get_app_settings: { resolve: { ...FAKE_SETTINGS, skip_launch_animation: true } },
        get_servers: { resolve: fleet },
        get_live_metrics: { reject: "offline" },
        get_system_info: { reject: "offline" },
      },
    });
    const { page } = app;
    await app.load();
    await page.getByText("1000 configured servers").waitFor();

    const feed = page.getByRole("feed", { name: "Server Fleet" });
    const cards = feed.getByRole("article");
    await cards.first().waitFor();
    assert.ok((await cards.count()) < DRAWN_LIMIT, `${await cards.count()} cards drawn`);
    assert.equal(await cards.first().getAttribute("aria-setsize"), "1000");
    const lastCard = page.getByRole("article", { name: "node-0999" });
    await scrollUntilShown(feed.locator("xpath=../.."), lastCard, "the last card");
    assert.equal(await lastCard.getAttribute("aria-posinset"), "1000");
    assert.ok((await cards.count()) < DRAWN_LIMIT);

    const sidebar = page.getByRole("list", { name: "Servers" });
    const sideRows = sidebar.getByRole("listitem");
    assert.ok((await sideRows.count()) < DRAWN_LIMIT, `${await sideRows.count()} sidebar rows drawn`);
    await scrollUntilShown(sidebar.locator("xpath=.."), page.getByTitle("node-0999 (10.0.3.249)"), "the last sidebar row");
    assert.equal(await sideRows.last().getAttribute("aria-posinset"), "1000");
    await screenshot(page, "long-fleet-end");

    await page.keyboard.press("Control+k");
    const palette = page.getByRole("dialog");
    const matches = palette.getByRole("group", { name: "Servers" }).getByRole("button");
    await matches.first().waitFor();
    assert.ok((await matches.count()) < DRAWN_LIMIT, `${await matches.count()} palette rows drawn`);
    await palette.getByPlaceholder("Type a command or search servers...").fill("node-0987");
    await matches.filter({ hasText: "node-0987" }).waitFor();
    assert.equal(await matches.count(), 1);
  });

  // Thirty cards of mixed content: online with figures, with and without a system line, offline,
  // and names too long for a card.
  it("draws the cards of a row at one height with their buttons at the foot", async () => {
    const LONG = "production-database-primary-eu-west-1-replica-07";
    const fleet = Array.from({ length: 30 }, (_, i) =>
      fakeServer({
        id: `card-${i}`,
        name: i % 7 === 3 ? `${LONG}-${i}` : `web-${String(i).padStart(2, "0")}`,
        host: `10.1.0.${i + 1}`,
        username: "ops",
        pinned: i % 5 === 0,
      }),
    );
    for (const scheme of ["dark", "light"]) {
      const app = await s.open({ replies: null, colorScheme: scheme });
      const { page } = app;
      // Answers by server: every third has no system information, every second is offline.
      await page.addInitScript(
        ({ settings, fleet }) => {
          const reply = (cmd, args) => {
            const n = Number(String(args?.serverId ?? "").split("-")[1]);
            if (cmd === "get_app_settings") return settings;
            if (cmd === "get_servers") return fleet;
            if (cmd === "get_system_info" && n % 3 !== 2)
              return { hostname: `h${n}`, os_name: n % 4 === 0 ? "Debian GNU/Linux 12 (bookworm) Server Edition" : "Ubuntu", os_version: "24.04.1 LTS", kernel: "6.8.0", arch: "x86_64", uptime_seconds: 1000, cpu_model: "x", cpu_cores: 8, ram_total_bytes: 8e9, disk_total_bytes: 1e11, disk_used_bytes: 5e10, primary_ip: "10.1.0.1" };
            if (cmd === "get_live_metrics" && n % 2 === 0)
              return { timestamp: "2026-01-01T00:00:00Z", cpu_percent: 12.5, ram_used_bytes: 1, ram_total_bytes: 2, ram_percent: 40.4, swap_used_bytes: 0, swap_total_bytes: 0, disk_used_bytes: 1, disk_total_bytes: 2, disk_percent: 71.6, net_rx_bytes_per_sec: 0, net_tx_bytes_per_sec: 0, load_avg_1m: 0, load_avg_5m: 0, load_avg_15m: 0, process_count: 100 };
            throw "offline";
          };
          const bridge = Object.freeze({
            invoke: (cmd, args) => {
              try {
                return Promise.resolve(reply(cmd, args));
              } catch (e) {
                return Promise.reject(e);
              }
            },
            transformCallback: () => 1,
            unregisterListener() {},
          });
          Object.defineProperty(window, "__VC_BRIDGE__", { value: bridge, enumerable: false });
        },
        { settings: { ...FAKE_SETTINGS, theme: scheme, skip_launch_animation: true }, fleet },
      );
      await app.load();
      await page.getByText("30 configured servers").waitFor();
      await page.getByRole("article", { name: "web-00" }).getByText("13%").waitFor();
      await page.getByRole("article", { name: "web-04" }).getByText(/vCPU/).waitFor();
      await screenshot(page, `fleet-30-${scheme}`);

      const shapes = await page.getByRole("feed", { name: "Server Fleet" }).evaluate((feed) =>
        [...feed.querySelectorAll("article")].map((card) => {
          const box = card.getBoundingClientRect();
          const foot = card.lastElementChild.getBoundingClientRect();
          const name = card.querySelector("h3 span");
          const line = card.querySelector('p[title$="vCPU"]');
          return {
            label: card.getAttribute("aria-label"),
            top: Math.round(box.top),
            height: Math.round(box.height),
            footGap: Math.round(box.bottom - foot.bottom),
            cut: name.scrollWidth > name.clientWidth,
            tooltip: name.title,
            systemLines: line ? Math.round(line.getBoundingClientRect().height / parseFloat(getComputedStyle(line).lineHeight)) : 0,
            systemCut: line ? line.firstElementChild.scrollWidth > line.firstElementChild.clientWidth : false,
            coresShown: line ? line.lastElementChild.getBoundingClientRect().right <= line.getBoundingClientRect().right + 1 : null,
            systemTooltip: line ? line.title === line.textContent : null,
          };
        }),
      );
      const rows = new Map();
      for (const c of shapes) rows.set(c.top, [...(rows.get(c.top) ?? []), c]);
      assert.ok(rows.size > 1, "the cards stand in several rows");
      for (const row of rows.values()) {
        assert.equal(new Set(row.map((c) => c.height)).size, 1, `one height in a row: ${JSON.stringify(row)}`);
        assert.equal(new Set(row.map((c) => c.footGap)).size, 1, `buttons at the foot: ${JSON.stringify(row)}`);
      }
      const long = shapes.filter((c) => c.label.startsWith(LONG));
      assert.ok(long.length > 0 && long.every((c) => c.cut && c.tooltip === c.label), JSON.stringify(long));
      // One height for every card, so the dashboard can be drawn by rows of one height.
      assert.equal(new Set(shapes.map((c) => c.height)).size, 1, JSON.stringify(shapes.map((c) => c.height)));
      // The system line is one line with "· 8 vCPU" whole and in view; a long system name is cut and
      // the line shows whole as its tooltip.
      const lines = shapes.filter((c) => c.systemLines > 0);
      assert.ok(lines.length > 0 && lines.every((c) => c.systemLines === 1 && c.systemTooltip && c.coresShown), JSON.stringify(lines));
      assert.ok(lines.some((c) => c.systemCut), "a long system line is cut");
    }
  });
});
