// A recording page bridge with the shell's contract: invoke answers from a table of replies,
// callbacks live under numeric ids, and `deliver` plays the shell calling them back.
import type { PageBridge } from "../lib/bridge";

export interface Call {
  cmd: string;
  args: Record<string, unknown> | undefined;
  options: unknown;
}

export class FakeBridge implements PageBridge {
  calls: Call[] = [];
  replies = new Map<string, (args: Record<string, unknown>) => unknown>();
  callbacks = new Map<number, (payload: unknown) => void>();
  listeners = new Map<number, number>(); // event id -> callback id
  unregistered: Array<[string, number]> = [];
  // A bridge that keeps calling a removed callback, to prove the client does not rely on it.
  keepDeliveringAfterRemoval = false;
  private nextId = 1;

  invoke(cmd: string, args?: Record<string, unknown>, options?: unknown): Promise<unknown> {
    this.calls.push({ cmd, args, options });
    if (cmd === "plugin:event|listen") {
      const eventId = this.nextId++;
      this.listeners.set(eventId, args!.handler as number);
      return Promise.resolve(eventId);
    }
    if (cmd === "plugin:event|unlisten") {
      this.listeners.delete(args!.eventId as number);
      return Promise.resolve(null);
    }
    const reply = this.replies.get(cmd);
    if (!reply) return Promise.resolve(null);
    try {
      return Promise.resolve(reply(args ?? {}));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  transformCallback(fn: (payload: unknown) => void, once: boolean): number {
    if (once) throw new Error("event callbacks must be lasting");
    const id = this.nextId++;
    this.callbacks.set(id, fn);
    return id;
  }

  unregisterListener(event: string, eventId: number): void {
    this.unregistered.push([event, eventId]);
    if (this.keepDeliveringAfterRemoval) return;
    const handler = this.listeners.get(eventId);
    if (handler !== undefined) this.callbacks.delete(handler);
    this.listeners.delete(eventId);
  }

  deliver(tabId: string, data: string, session?: unknown): void {
    const targets = this.keepDeliveringAfterRemoval
      ? [...this.callbacks.entries()]
      : [...this.listeners.entries()].map(([eventId, cb]) => [eventId, this.callbacks.get(cb)] as const);
    for (const [id, fn] of targets) {
      fn?.({ event: "terminal-output", id, payload: session === undefined ? { tab_id: tabId, data } : { tab_id: tabId, data, session } });
    }
  }
}
