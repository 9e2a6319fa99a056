// Keystrokes reach the backend one call per data event, and calls are independent promises that
// the bridge may deliver in any order (the loopback bridge even over several connections). Fast
// typing or a key held down would then arrive scrambled, and a size change could overtake the
// command typed after it. The queue keeps one call in flight per session, in the order the
// pieces were given; text typed meanwhile is gathered into one write, and of several size changes
// waiting only the last is sent.
type Piece =
  | { kind: "text"; data: string; report: boolean }
  | { kind: "size"; cols: number; rows: number };

export interface SessionCalls {
  write(data: string): Promise<unknown>;
  resize(cols: number, rows: number): Promise<unknown>;
  // A failed write of typed text (not of Tab, cursor keys or Clear's form feed).
  onWriteFailure(error: unknown): void;
}

export class InputQueue {
  private queue: Piece[] = [];
  private busy = false;
  private closed = false;

  constructor(private readonly calls: SessionCalls) {}

  send(data: string, report: boolean): void {
    if (this.closed || data === "") return;
    const last = this.queue[this.queue.length - 1];
    if (last?.kind === "text") {
      last.data += data;
      last.report ||= report;
    } else {
      this.queue.push({ kind: "text", data, report });
    }
    this.pump();
  }

  resize(cols: number, rows: number): void {
    if (this.closed) return;
    const last = this.queue[this.queue.length - 1];
    if (last?.kind === "size") {
      last.cols = cols;
      last.rows = rows;
    } else {
      this.queue.push({ kind: "size", cols, rows });
    }
    this.pump();
  }

  close(): void {
    this.closed = true;
    this.queue = [];
  }

  private pump(): void {
    if (!this.busy) void this.drain();
  }

  private async drain(): Promise<void> {
    this.busy = true;
    for (let piece = this.queue.shift(); piece && !this.closed; piece = this.queue.shift()) {
      try {
        if (piece.kind === "text") await this.calls.write(piece.data);
        else await this.calls.resize(piece.cols, piece.rows);
      } catch (error) {
        if (piece.kind === "text" && piece.report && !this.closed) this.calls.onWriteFailure(error);
      }
    }
    this.busy = false;
  }
}
