import { useEffect, useRef } from "react";

export interface PollOptions {
  // Skip ticks while the document reports itself hidden.
  pauseWhenHidden?: boolean;
  // Run once at once when (re)started, besides the ticks.
  immediate?: boolean;
}

// Calls `run` every `periodMs` (null or 0: stopped). A tick is skipped while the previous call
// still waits: every call is an ssh login, and a hung remote command must not add one per tick.
// The timer restarts when `periodMs` or any of `restartOn` changes, and stops on unmount; `run`
// itself may change freely (the latest one is called).
export function usePoll(
  run: () => Promise<unknown> | unknown,
  periodMs: number | null,
  restartOn: readonly unknown[] = [],
  { pauseWhenHidden = false, immediate = false }: PollOptions = {},
): void {
  const latest = useRef(run);
  latest.current = run;

  useEffect(() => {
    if (!periodMs || periodMs <= 0) return undefined;
    let busy = false;
    let stopped = false;
    const tick = () => {
      if (stopped || busy) return;
      if (pauseWhenHidden && typeof document !== "undefined" && document.visibilityState === "hidden") return;
      busy = true;
      let pending: unknown;
      try {
        pending = latest.current();
      } catch {
        busy = false;
        return;
      }
      Promise.resolve(pending)
        .catch(() => undefined)
        .finally(() => {
          busy = false;
        });
    };
    if (immediate) tick();
    const timer = setInterval(tick, periodMs);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [periodMs, pauseWhenHidden, immediate, ...restartOn]);
}
