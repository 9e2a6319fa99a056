// Key captions name the modifier the user's keyboard has: Command on Apple systems, Ctrl on
// Linux and everywhere else. Every bound shortcut answers to both keys; only the caption differs.
const apple = typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent);

export const MODIFIER_KEY = apple ? "⌘" : "Ctrl";

// "⌘K" on Apple systems, "Ctrl+K" elsewhere.
export function shortcutCaption(key: string): string {
  return apple ? `⌘${key}` : `Ctrl+${key}`;
}
