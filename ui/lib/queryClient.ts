import { notifyManager, QueryCache, QueryClient } from "@tanstack/react-query";

declare module "@tanstack/react-query" {
  interface Register {
    // `failure`: the console prefix under which a read's failure is written; the read's screen
    // says what else the user sees of it.
    queryMeta: { failure?: string };
  }
}

// The page's one cache of backend reads. Every read is an ssh login, so the defaults are those
// of a remote console rather than of a web page: no retries (each view says what a failure
// shows), no refetch on focus or reconnect, no polling while the document is hidden (and no
// catch-up call when it shows again), and an answer is dropped from the cache as soon as no view
// reads it any more, so a tab opened again starts afresh and thousands of rows of a closed tab
// are not kept.
export function makeQueryClient(): QueryClient {
  return new QueryClient({
    queryCache: new QueryCache({
      onError: (error, query) => {
        const prefix = query.meta?.failure;
        if (prefix) console.error(prefix, error);
      },
    }),
    defaultOptions: {
      queries: {
        retry: false,
        refetchOnWindowFocus: false,
        refetchOnReconnect: false,
        refetchIntervalInBackground: false,
        networkMode: "always",
        gcTime: 0,
      },
      mutations: { retry: false, networkMode: "always" },
    },
  });
}

// Answers reach the views in the microtask after they land, not on a timer: a page whose clock
// is held (or throttled in the background) still shows every answer as it comes.
notifyManager.setScheduler(queueMicrotask);

export const queryClient = makeQueryClient();
