// Output of one terminal on its way into xterm. What arrives within one animation frame is written
// in one call (in pieces of SLICE when it is more), in arrival order and unaltered: xterm's cost is
// per call as much as per byte, and the backend sends at most 4096 bytes per event. What has been taken but not yet parsed by xterm
// is held to a bound: past the high mark the writer answers with a promise that settles once the
// backlog is down to the low mark, and the output router passes that promise back to the bridge,
// which then holds further output (and so the remote program) instead of queueing it in the page.
// So a flood costs the page a bounded amount of memory, and Ctrl+C shows its prompt after at most
// the bounded backlog, not after everything the remote printed meanwhile.

export interface WriteTarget {
  // Hands `data` to the terminal; `parsed` is called once the terminal has processed it.
  write(data: string, parsed: () => void): void;
}

export interface FrameScheduler {
  request(run: () => void): () => void;
}

// The next animation frame, or a short timer when frames do not come (a hidden page draws none,
// yet its terminal keeps reading so the remote program is not held forever).
export const animationFrames: FrameScheduler = {
  request(run) {
    let done = false;
    const once = () => {
      if (done) return;
      done = true;
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      run();
    };
    const frame = requestAnimationFrame(once);
    const timer = setTimeout(once, 100);
    return () => {
      done = true;
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  },
};

// In UTF-16 code units, the measure of xterm's own write buffer.
export const BACKLOG_HIGH = 512 * 1024;
export const BACKLOG_LOW = 128 * 1024;
// The most one call hands xterm. xterm parses a call whole before it looks at the clock, and it
// yields the page's thread between calls only: a flood's frame written as one call of half a
// megabyte would keep every other pane from reading, drawing and echoing for a few hundred
// milliseconds. Pieces of this size cost xterm no more per byte than a single call.
export const SLICE = 64 * 1024;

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

export class FrameWriter {
  private chunks: string[] = [];
  private queued = 0;
  private unparsed = 0;
  private cancelFrame: (() => void) | null = null;
  private waiters: Array<() => void> = [];
  private closed = false;
  // Calls made and code units written, for the browser tests and the benchmark.
  writes = 0;
  written = 0;

  constructor(
    private readonly target: WriteTarget,
    private readonly frames: FrameScheduler = animationFrames,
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
    this.cancelFrame ??= this.frames.request(() => this.flush());
    if (this.backlog <= this.high) return;
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  // Writes what is queued now, without waiting for the frame (the pane's own lines must not
  // overtake output that arrived before them).
  flush(): void {
    this.cancelFrame?.();
    this.cancelFrame = null;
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
    this.cancelFrame?.();
    this.cancelFrame = null;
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
