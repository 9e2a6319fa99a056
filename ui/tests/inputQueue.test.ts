import { describe, expect, it } from "vitest";
import { InputQueue } from "../views/terminal/inputQueue";

// A backend whose calls stay open until the test answers them.
function heldBackend() {
  const calls: Array<{ what: string; settle: (ok: boolean) => void }> = [];
  const failures: unknown[] = [];
  const call = (what: string) =>
    new Promise<void>((resolve, reject) => {
      calls.push({ what, settle: (ok) => (ok ? resolve() : reject(`failed ${what}`)) });
    });
  const queue = new InputQueue({
    write: (data) => call(`write ${data}`),
    resize: (cols, rows) => call(`size ${cols}x${rows}`),
    onWriteFailure: (e) => failures.push(e),
  });
  const answer = async (ok = true) => {
    calls.shift()?.settle(ok);
    await Promise.resolve();
    await Promise.resolve();
  };
  return { calls, failures, queue, answer };
}

describe("terminal input queue", () => {
  it("keeps one call in flight and gathers what is typed meanwhile, in order", async () => {
    const b = heldBackend();
    b.queue.send("e", true);
    b.queue.send("c", true);
    b.queue.send("h", true);
    expect(b.calls.map((c) => c.what)).toEqual(["write e"]);
    await b.answer();
    expect(b.calls.map((c) => c.what)).toEqual(["write ch"]);
    b.queue.send("o", true);
    await b.answer();
    expect(b.calls.map((c) => c.what)).toEqual(["write o"]);
  });

  it("does not let a size change overtake text typed before it, and sends only the last of several", async () => {
    const b = heldBackend();
    b.queue.send("a", true);
    b.queue.send("b", true);
    b.queue.resize(80, 24);
    b.queue.resize(100, 30);
    b.queue.send("stty size\r", true);
    const seen: string[] = [];
    while (b.calls.length > 0) {
      seen.push(b.calls[0]!.what);
      await b.answer();
    }
    expect(seen).toEqual(["write a", "write b", "size 100x30", "write stty size\r"]);
  });

  it("reports a failed write of typed text only, and goes on with the next piece", async () => {
    const b = heldBackend();
    b.queue.send("\t", false);
    b.queue.send("x", true);
    await b.answer(false);
    expect(b.failures).toEqual([]);
    await b.answer(false);
    expect(b.failures).toEqual(["failed write x"]);
  });

  it("drops what waits once closed", async () => {
    const b = heldBackend();
    b.queue.send("a", true);
    b.queue.send("b", true);
    b.queue.close();
    await b.answer(false);
    expect(b.calls).toEqual([]);
    expect(b.failures).toEqual([]);
  });
});
