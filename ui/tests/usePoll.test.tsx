// @vitest-environment jsdom
import { renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { usePoll } from "../lib/usePoll";

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

describe("usePoll", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("skips ticks while the previous call still waits, and resumes after it answers", async () => {
    const calls: Array<ReturnType<typeof deferred>> = [];
    const run = () => {
      const d = deferred();
      calls.push(d);
      return d.promise;
    };
    renderHook(() => usePoll(run, 1000));
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toHaveLength(1);
    calls[0]!.resolve();
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(2);
  });

  it("makes no call while the document is hidden, and stops on unmount", async () => {
    let hidden = true;
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => (hidden ? "hidden" : "visible"));
    const run = vi.fn(() => Promise.resolve());
    const { unmount } = renderHook(() => usePoll(run, 2000, [], { pauseWhenHidden: true }));
    await vi.advanceTimersByTimeAsync(6000);
    expect(run).not.toHaveBeenCalled();
    hidden = false;
    await vi.advanceTimersByTimeAsync(2000);
    expect(run).toHaveBeenCalledTimes(1);
    unmount();
    await vi.advanceTimersByTimeAsync(10000);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it("restarts its timer when the scope changes and calls the latest callback", async () => {
    const seen: string[] = [];
    const { rerender } = renderHook(({ id }) => usePoll(() => seen.push(id), 1000, [id]), {
      initialProps: { id: "a" },
    });
    await vi.advanceTimersByTimeAsync(900);
    rerender({ id: "b" });
    await vi.advanceTimersByTimeAsync(900);
    expect(seen).toEqual([]);
    await vi.advanceTimersByTimeAsync(100);
    expect(seen).toEqual(["b"]);
  });
});
