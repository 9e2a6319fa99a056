// The desktop shell's page bridge as the page sees it. The shell defines it before any page script
// runs; in a plain browser it is absent.

export interface PageBridge {
  invoke(cmd: string, args?: Record<string, unknown>, options?: unknown): Promise<unknown>;
  // A callback's promise holds the delivery of further events until it settles.
  transformCallback(fn: (payload: unknown) => unknown, once: boolean): number;
  unregisterListener(event: string, eventId: number): void;
}

declare global {
  interface Window {
    __VC_BRIDGE__?: PageBridge;
  }
}

export const hasDesktopBridge: boolean =
  typeof window !== "undefined" && window.__VC_BRIDGE__ != null;

export function invokeCommand<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
  options?: unknown,
): Promise<T> {
  const bridge = window.__VC_BRIDGE__;
  if (!bridge) return Promise.reject("Desktop bridge is not available");
  return bridge.invoke(command, args, options) as Promise<T>;
}
