// Output of one terminal on its way into xterm. The events one delivery of the bridge brings are
// gathered and written at the end of that task, in one call (in pieces of SLICE when it is
// more), in arrival order and unaltered: xterm parses on timers of its own and draws on animation
// frames, so output it is handed at once is parsed as soon as the page's thread is free and drawn
// in the next frame. Holding output back for a frame instead costs a frame of echo, and where the
// engine draws seldom while it is busy (WebKitGTK gives a flooded page a frame every 50-60 ms)
// it starves xterm between frames and halves what it draws.
//
// What has been handed over but not yet parsed by xterm is held to a bound: past the high mark the
// writer answers with a promise that settles once the backlog is down to the low mark, and the
// output router passes that promise back to the bridge, which then holds further output (and so
// the remote program) instead of queueing it in the page. So a flood costs the page a bounded
// amount of memory, and Ctrl+C shows its prompt after at most the bounded backlog, not after
// everything the remote printed meanwhile.

export interface WriteTarget {
  // Hands `data` to the terminal; `parsed` is called once the terminal has processed it.
  write(data: string, parsed: () => void): void;
}

// Runs `run` once the current task is done with the events it delivers.
export type TaskEnd = (run: () => void) => void;

export const endOfTask: TaskEnd = (run) => queueMicrotask(run);

// In UTF-16 code units, the measure of xterm's own write buffer. Everything the page holds is
// drawn before a prompt that follows it, so the high mark is kept small. The low mark is close to
// it: a held sender is let go while xterm still has a few tens of milliseconds of output to parse,
// so the bridge's next delivery arrives before xterm runs dry, even on a loaded machine; how
// much the page holds at most is set by the high mark and the bridge's batch, not by this.
export const BACKLOG_HIGH = 256 * 1024;
export const BACKLOG_LOW = 192 * 1024;
// The most one call hands xterm. xterm parses a call whole before it looks at the clock, and it
// yields the page's thread between calls only: a delivery of a quarter megabyte written as one
// call would keep every other pane from reading, drawing and echoing for a hundred
// milliseconds, and even a piece of 64 KiB takes longer than a frame where xterm parses a few
// MiB/s. Pieces of this size cost xterm no more per byte than a single call.
export const SLICE = 16 * 1024;

// Where a piece that starts at `at` ends: at most `slice` code units on, never between the two
// halves of a surrogate pair.
function sliceEnd(data: string, at: number, slice: number): number {
  let end = Math.min(data.length, at + slice);
  if (end < data.length && end > at + 1) {
    const unit = data.charCodeAt(end - 1);
    if (unit >= 0xd800 && unit <= 0xdbff) end -= 1;
  }
  return end;
}

export class OutputWriter {
  private chunks: string[] = [];
  private queued = 0;
  private unparsed = 0;
  private scheduled = false;
  private waiters: Array<() => void> = [];
  private closed = false;
  // Calls made and code units written, for the browser tests and the benchmark.
  writes = 0;
  written = 0;

  constructor(
    private readonly target: WriteTarget,
    private readonly taskEnd: TaskEnd = endOfTask,
    private readonly high = BACKLOG_HIGH,
    private readonly low = BACKLOG_LOW,
    private readonly slice = SLICE,
  ) {}

  get backlog(): number {
    return this.queued + this.unparsed;
  }

  push(data: string): void | Promise<void> {
    if (this.closed || data === "") return;
    this.chunks.push(data);
    this.queued += data.length;
    if (!this.scheduled) {
      this.scheduled = true;
      this.taskEnd(() => {
        this.scheduled = false;
        this.flush();
      });
    }
    if (this.backlog <= this.high) return;
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  // Writes what is queued now, without waiting for the task's end (the pane's own lines must not
  // overtake output that arrived before them).
  flush(): void {
    if (this.closed || this.chunks.length === 0) return;
    const data = this.chunks.length === 1 ? this.chunks[0]! : this.chunks.join("");
    this.chunks = [];
    this.queued = 0;
    for (let at = 0; at < data.length; ) {
      const end = sliceEnd(data, at, this.slice);
      const size = end - at;
      this.unparsed += size;
      this.writes += 1;
      this.written += size;
      this.target.write(at === 0 && end === data.length ? data : data.slice(at, end), () => {
        this.unparsed -= size;
        if (this.backlog <= this.low) this.release();
      });
      at = end;
    }
  }

  // The terminal is gone: nothing more is written, and the bridge is not held for it.
  close(): void {
    this.closed = true;
    this.chunks = [];
    this.queued = 0;
    this.release();
  }

  private release(): void {
    const waiting = this.waiters;
    this.waiters = [];
    for (const resolve of waiting) resolve();
  }
}
