// The text of a failed call: the backend rejects with a string; anything else is the view's own.
export function errorText(error: unknown, fallback: string): string {
  if (typeof error === "string") return error;
  if (error && typeof error === "object" && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  return fallback;
}

// A failure behind the view's lead-in ("Save failed: "), unless the backend's own text already
// begins with it: saying the same words twice helps nobody.
export function withLeadIn(leadIn: string, error: string): string {
  return error.startsWith(leadIn) ? error : leadIn + error;
}
