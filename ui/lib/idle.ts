// Runs `task` once the page has nothing more pressing to do. Where the browser cannot say when
// that is (the desktop shell's web view has no idle callbacks), a little after the current work.
export function whenIdle(task: () => void): void {
  if (typeof requestIdleCallback === "function") requestIdleCallback(() => task(), { timeout: 5000 });
  else setTimeout(task, 200);
}
