import { useRef } from "react";

// Keeps at most one call in flight per key: asking again while the call for that key still waits
// joins it instead of starting another. Every call here is one ssh login, and a remote command
// that hangs (a `ps` stuck on a dead mount) must not gain a companion on every tick or click. A
// call for another key (another server) starts at once: a hung server does not block the next.
export class SingleFlight {
  private current: { key: string; pending: Promise<void> } | null = null;

  run(key: string, start: () => Promise<unknown>): Promise<void> {
    if (this.current && this.current.key === key) return this.current.pending;
    const pending = Promise.resolve()
      .then(start)
      .then(
        () => undefined,
        () => undefined,
      )
      .finally(() => {
        if (this.current?.pending === pending) this.current = null;
      });
    this.current = { key, pending };
    return pending;
  }

  busy(key: string): boolean {
    return this.current !== null && this.current.key === key;
  }
}

export function useSingleFlight(): SingleFlight {
  const flight = useRef<SingleFlight | null>(null);
  if (flight.current === null) flight.current = new SingleFlight();
  return flight.current;
}
