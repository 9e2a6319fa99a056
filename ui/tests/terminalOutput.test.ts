import { describe, expect, it } from "vitest";
import { OutputWriter, type TaskEnd } from "../views/terminal/outputWriter";
import { createOutputRouter, type OutputSink } from "../views/terminal/outputRouter";
import type { TerminalOutputHandler } from "../lib/backendClient";

// Ends of tasks that come when the test says so.
class ManualTasks {
  waiting: Array<() => void> = [];
  readonly end: TaskEnd = (run) => this.waiting.push(run);
  tick() {
    const due = this.waiting;
    this.waiting = [];
    due.forEach((run) => run());
  }
}

// A terminal that parses when the test says so.
class SlowTerminal {
  writes: string[] = [];
  unparsed: Array<() => void> = [];
  write(data: string, parsed: () => void) {
    this.writes.push(data);
    this.unparsed.push(parsed);
  }
  parseAll() {
    const done = this.unparsed;
    this.unparsed = [];
    done.forEach((p) => p());
  }
}

function setup(high = 100, low = 20, slice?: number) {
  const tasks = new ManualTasks();
  const term = new SlowTerminal();
  const writer = new OutputWriter(term, tasks.end, high, low, slice);
  return { tasks, term, writer };
}

describe("output writer", () => {
  it("writes what one task delivered in one call at the task's end, in order and unaltered, whether or not xterm is behind", () => {
    const { tasks, term, writer } = setup(1000, 100);
    for (const piece of ["a", "\x1b[1;3", "1mred\x1b[0m", "€", "\r\n"]) expect(writer.push(piece)).toBeUndefined();
    expect(term.writes).toEqual([]);
    expect(tasks.waiting).toHaveLength(1);
    tasks.tick();
    expect(term.writes).toEqual(["a\x1b[1;31mred\x1b[0m€\r\n"]);
    // Nothing parsed yet: the next delivery is handed over at its own task's end all the same,
    // so xterm never waits for output the page already has.
    writer.push("next");
    tasks.tick();
    expect(term.writes).toEqual(["a\x1b[1;31mred\x1b[0m€\r\n", "next"]);
    expect({ writes: writer.writes, written: writer.written, backlog: writer.backlog }).toEqual({ writes: 2, written: 22, backlog: 22 });
    term.parseAll();
    expect(writer.backlog).toBe(0);
  });

  it("flushes at once when the pane writes lines of its own, so they cannot overtake output", () => {
    const { tasks, term, writer } = setup();
    writer.push("before");
    writer.flush();
    expect(term.writes).toEqual(["before"]);
    tasks.tick();
    writer.flush();
    expect(term.writes).toHaveLength(1);
  });

  it("holds the sender past the high mark until xterm has parsed down to the low mark", async () => {
    const { tasks, term, writer } = setup(100, 20);
    expect(writer.push("x".repeat(60))).toBeUndefined();
    tasks.tick();
    // Queued and unparsed both count.
    const held = writer.push("y".repeat(50));
    expect(held).toBeInstanceOf(Promise);
    let released = false;
    void held!.then(() => (released = true));
    expect(writer.push("z".repeat(10))).toBeInstanceOf(Promise);
    tasks.tick();
    expect(writer.backlog).toBe(120);
    // Parsing the first write leaves 60 units: still above the low mark.
    term.unparsed.shift()!();
    await Promise.resolve();
    expect(released).toBe(false);
    term.parseAll();
    await Promise.resolve();
    expect(released).toBe(true);
    expect(term.writes.join("")).toBe("x".repeat(60) + "y".repeat(50) + "z".repeat(10));
  });

  it.each([
    ["a delivery over the piece size", "x".repeat(25), ["x".repeat(10), "x".repeat(10), "x".repeat(5)]],
    ["a surrogate pair at a piece's end", "x".repeat(9) + "😀" + "y".repeat(3), ["x".repeat(9), "😀" + "y".repeat(3)]],
    ["a delivery of exactly one piece", "z".repeat(10), ["z".repeat(10)]],
  ])("hands xterm %s in pieces it can yield the page between, unaltered", (_, data, pieces) => {
    const { tasks, term, writer } = setup(1000, 0, 10);
    writer.push(data);
    tasks.tick();
    expect(term.writes).toEqual(pieces);
    expect({ writes: writer.writes, written: writer.written, backlog: writer.backlog }).toEqual({
      writes: pieces.length,
      written: data.length,
      backlog: data.length,
    });
    term.parseAll();
    expect(writer.backlog).toBe(0);
  });

  it("never holds the sender for a closed terminal, and writes nothing more into it", async () => {
    const { tasks, term, writer } = setup(10, 5);
    const held = writer.push("x".repeat(50));
    expect(held).toBeInstanceOf(Promise);
    writer.close();
    await expect(held).resolves.toBeUndefined();
    tasks.tick();
    expect(writer.push("more")).toBeUndefined();
    writer.flush();
    expect(term.writes).toEqual([]);
  });

  it("ends the task's batch with the real scheduler too", async () => {
    const term = new SlowTerminal();
    const writer = new OutputWriter(term);
    writer.push("a");
    writer.push("b");
    expect(term.writes).toEqual([]);
    await Promise.resolve();
    expect(term.writes).toEqual(["ab"]);
  });
});

describe("output router", () => {
  function fakeListen() {
    const calls: TerminalOutputHandler[] = [];
    let fail: unknown = null;
    const listen = async (handler: TerminalOutputHandler) => {
      if (fail) throw fail;
      calls.push(handler);
      return async () => undefined;
    };
    return {
      calls,
      listen,
      failNext(error: unknown) {
        fail = error;
      },
      succeed() {
        fail = null;
      },
    };
  }

  it("subscribes once and hands each event to the sink of its tab only", async () => {
    const source = fakeListen();
    const router = createOutputRouter(source.listen);
    const seen: Record<string, string[]> = { a: [], b: [] };
    const sink = (tab: string): OutputSink => (data, session) =>
      void seen[tab]!.push(session ? `${data}<${session.state}:${session.reason}>` : data);
    const detachA = await router.attach("a", sink("a"));
    await router.attach("b", sink("b"));
    expect(source.calls).toHaveLength(1);
    const deliver = source.calls[0]!;
    deliver("a", "", { state: "connected", reason: null });
    deliver("a", "1", null);
    deliver("b", "2", null);
    deliver("c", "lost: no pane", null);
    deliver("a", "3", null);
    deliver("b", "[closed]", { state: "failed", reason: "Connection refused" });
    expect(seen).toEqual({ a: ["<connected:null>", "1", "3"], b: ["2", "[closed]<failed:Connection refused>"] });
    detachA();
    deliver("a", "after", null);
    expect(seen.a).toEqual(["<connected:null>", "1", "3"]);
  });

  it("passes a sink's promise back to the bridge", async () => {
    const source = fakeListen();
    const router = createOutputRouter(source.listen);
    const hold = new Promise<void>(() => undefined);
    await router.attach("a", () => hold);
    expect(source.calls[0]!("a", "x", null)).toBe(hold);
    expect(source.calls[0]!("other", "x", null)).toBeUndefined();
  });

  it("lets a detach of a replaced sink leave the new one alone", async () => {
    const source = fakeListen();
    const router = createOutputRouter(source.listen);
    const got: string[] = [];
    const detachOld = await router.attach("a", () => void got.push("old"));
    await router.attach("a", () => void got.push("new"));
    detachOld();
    source.calls[0]!("a", "x", null);
    expect(got).toEqual(["new"]);
  });

  it("fails the attach when the subscription fails, and tries again on the next one", async () => {
    const source = fakeListen();
    const router = createOutputRouter(source.listen);
    source.failNext("plugin:event|listen refused");
    await expect(router.attach("a", () => undefined)).rejects.toBe("plugin:event|listen refused");
    source.succeed();
    await expect(router.attach("a", () => undefined)).resolves.toBeTypeOf("function");
    expect(source.calls).toHaveLength(1);
  });
});
