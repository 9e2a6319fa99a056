import { useEffect, useRef, useState } from "react";
import { Wordmark } from "./Wordmark";

export interface SplashScreenProps {
  onComplete: () => void;
  reduceMotion: boolean;
  skipAnimation: boolean;
}

const STEPS = [
  { text: "Opening local workspace...", progress: 25 },
  { text: "Verifying database integrity...", progress: 50 },
  { text: "Loading keychain credentials...", progress: 75 },
  { text: "Restoring session context...", progress: 100 },
] as const;

// Timed only: the steps say nothing about the real loading calls, which run beneath it. Each step
// is drawn before the next delay starts, so a busy page never skips one.
export function SplashScreen({ onComplete, reduceMotion, skipAnimation }: SplashScreenProps) {
  // phase 0-3: the steps; 4: fading out. A fresh object each time, so a repeated phase still counts.
  const [state, setState] = useState({ phase: 0 });
  const complete = useRef(onComplete);
  complete.current = onComplete;
  const motion = useRef(reduceMotion);

  useEffect(() => {
    if (skipAnimation) {
      complete.current();
      return undefined;
    }
    // Started afresh when reduce_motion changes: one new delay, then step 2 and on from there.
    const restarted = motion.current !== reduceMotion;
    motion.current = reduceMotion;
    const next = restarted ? 1 : state.phase + 1;
    const timer = setTimeout(
      () => (next > 4 ? complete.current() : setState({ phase: next })),
      reduceMotion ? 100 : 200,
    );
    return () => clearTimeout(timer);
  }, [state, reduceMotion, skipAnimation]);

  if (skipAnimation) return null;
  const fading = state.phase >= 4;
  const current = STEPS[Math.min(state.phase, 3)] ?? STEPS[0];
  return (
    <div
      role="status"
      aria-label="Application loading"
      className={
        "fixed inset-0 z-[100] flex flex-col items-center justify-center gap-4 bg-app transition-opacity duration-200 " +
        (fading ? "pointer-events-none opacity-0" : "opacity-100")
      }
    >
      <Wordmark iconClass="h-6 w-6" className="text-section-title font-bold text-primary" slashClass="font-light" />
      <p className="font-mono text-metadata tabular-nums text-muted">{current.text}</p>
      <div className="h-[4px] w-36 overflow-hidden rounded-full border border-border-subtle bg-surface">
        <div
          className="h-[2px] bg-accent transition-[width] duration-200 ease-out"
          style={{ width: `${current.progress}%` }}
        />
      </div>
    </div>
  );
}
