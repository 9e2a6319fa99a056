// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SplashScreen } from "../components/SplashScreen";

const text = () => screen.queryByRole("status", { name: "Application loading" })?.querySelector("p")?.textContent;

describe("SplashScreen", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  async function step(ms: number) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  }

  it("steps every 200 ms, fades, and completes after 1000 ms", async () => {
    const done = vi.fn();
    render(<SplashScreen onComplete={done} reduceMotion={false} skipAnimation={false} />);
    const seen = [text()];
    for (let i = 0; i < 3; i += 1) {
      await step(200);
      seen.push(text());
    }
    expect(seen).toEqual([
      "Opening local workspace...",
      "Verifying database integrity...",
      "Loading keychain credentials...",
      "Restoring session context...",
    ]);
    await step(200);
    expect(screen.getByRole("status").className).toContain("pointer-events-none");
    expect(done).not.toHaveBeenCalled();
    await step(200);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it("starts over from step 2 after one new delay when reduce motion arrives", async () => {
    const done = vi.fn();
    const { rerender } = render(<SplashScreen onComplete={done} reduceMotion={false} skipAnimation={false} />);
    // Each step is drawn before the next delay starts, so time passes one step at a time here.
    await step(200);
    await step(200);
    await step(50);
    expect(text()).toBe("Loading keychain credentials...");
    rerender(<SplashScreen onComplete={done} reduceMotion skipAnimation={false} />);
    await step(100);
    expect(text()).toBe("Verifying database integrity...");
    for (let i = 0; i < 3; i += 1) await step(100);
    expect(done).not.toHaveBeenCalled();
    await step(100);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it("completes at once and draws nothing when the animation is skipped", async () => {
    const done = vi.fn();
    const { rerender } = render(<SplashScreen onComplete={done} reduceMotion={false} skipAnimation={false} />);
    await step(200);
    rerender(<SplashScreen onComplete={done} reduceMotion={false} skipAnimation />);
    expect(done).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("status")).toBeNull();
    await step(2000);
    expect(done).toHaveBeenCalledTimes(1);
  });
});
