import { useCallback, useEffect, useRef, useState } from "react";

// Writes to the system clipboard without waiting; a refusal is not reported (the copied label
// shows all the same).
export function copyText(text: string): void {
  try {
    void navigator.clipboard?.writeText(text).catch(() => undefined);
  } catch {
    // A page without clipboard access: nothing to report.
  }
}

// A short-lived marker for "Copied" labels. Each flash starts its own timer and none cancels an
// earlier one, so an earlier timer may end a later marker early; every timer stops on unmount.
export function useFlash<T>(periodMs = 2000): [T | null, (value: T) => void] {
  const [value, setValue] = useState<T | null>(null);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const live = timers.current;
    return () => {
      for (const t of live) clearTimeout(t);
      live.clear();
    };
  }, []);
  const flash = useCallback(
    (next: T) => {
      setValue(next);
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        setValue(null);
      }, periodMs);
      timers.current.add(timer);
    },
    [periodMs],
  );
  return [value, flash];
}
