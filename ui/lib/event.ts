// Loaded on the first terminal subscription only, so it stays out of the start-up script. It talks
// to the page bridge directly and imports nothing from the application script.
import type { PageBridge } from "./bridge";

export interface BridgeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => Promise<void>;

// The handler may return a promise: the bridge delivers nothing more until it settles.
export async function listen<T>(
  event: string,
  handler: (event: BridgeEvent<T>) => unknown,
): Promise<UnlistenFn> {
  const bridge = window.__VC_BRIDGE__ as PageBridge;
  const handlerId = bridge.transformCallback(handler as (payload: unknown) => unknown, false);
  const eventId = (await bridge.invoke("plugin:event|listen", {
    event,
    target: { kind: "Any" },
    handler: handlerId,
  })) as number;
  return async () => {
    bridge.unregisterListener(event, eventId);
    await bridge.invoke("plugin:event|unlisten", { event, eventId });
  };
}
