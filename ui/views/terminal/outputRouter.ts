// Terminal output reaches the page through one subscription, whatever the number of panes: each
// event is handed to the pane of its tab id alone, so a split does not make every pane look at
// every other pane's output. A sink may answer with a promise when it holds more than it can
// draw soon; the bridge then delivers nothing more until it settles, which holds the backend's
// readers and so the remote program, instead of piling output up in the page.
import { BackendClient, type Unsubscribe } from "../../lib/backendClient";
import type { TerminalSessionChange } from "../../lib/records";

// `session` is the change of the tab's session an event reports, null for plain output.
export type OutputSink = (data: string, session: TerminalSessionChange | null) => void | Promise<void>;

export interface OutputRouter {
  // Resolves once the subscription is live (so nothing of the tab that comes after is missed)
  // to the function that takes the sink off again. Rejects when the subscription cannot be made.
  attach(tabId: string, sink: OutputSink): Promise<() => void>;
}

export function createOutputRouter(listen: typeof BackendClient.listenTerminalOutput): OutputRouter {
  const sinks = new Map<string, OutputSink>();
  let subscription: Promise<Unsubscribe> | null = null;

  const route = (tabId: string, data: string, session: TerminalSessionChange | null) => sinks.get(tabId)?.(data, session);

  return {
    async attach(tabId, sink) {
      if (!subscription) {
        subscription = listen(route);
        // A failed subscription is tried again by the next pane that starts.
        subscription.catch(() => (subscription = null));
      }
      await subscription;
      sinks.set(tabId, sink);
      return () => {
        if (sinks.get(tabId) === sink) sinks.delete(tabId);
      };
    },
  };
}

export const terminalOutput = createOutputRouter((handler) => BackendClient.listenTerminalOutput(handler));
