import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { BackendClient } from "../lib/backendClient";
import { queryKeys } from "../lib/queries";
import type { HostKeyVerificationResult } from "../lib/records";

// The keys of a test that met another key than the one trusted, if that is how it ended.
export function mismatchOf(verification: HostKeyVerificationResult | undefined) {
  return verification && typeof verification === "object" && "Mismatch" in verification
    ? verification.Mismatch
    : null;
}

// How the console's table names a host: the address as typed, without the brackets of an IPv6 one.
function bareHost(host: string) {
  return host.startsWith("[") && host.endsWith("]") ? host.slice(1, -1) : host;
}

// A changed host key stays refused until the user removes the old one on purpose; once removed,
// the test runs again and meets the new key as on first contact, for the user to trust. Only a key
// the console trusted can be removed here: one listed in the user's own ~/.ssh/known_hosts is
// theirs, so without an entry in the console's table nothing is offered.
export function useOldHostKey(
  host: string,
  port: number,
  verification: HostKeyVerificationResult | undefined,
  retest: () => void,
) {
  const client = useQueryClient();
  const mismatch = mismatchOf(verification);
  const known = useQuery({
    queryKey: queryKeys.knownHosts,
    queryFn: () => BackendClient.listKnownHosts(),
    enabled: mismatch !== null,
  });
  const removal = useMutation({
    mutationFn: (target: { host: string; port: number }) => BackendClient.removeKnownHost(target.host, target.port),
    onSettled: () => client.invalidateQueries({ queryKey: queryKeys.knownHosts }),
    onSuccess: () => retest(),
  });
  const bare = bareHost(host);
  const removable =
    mismatch !== null && (known.data ?? []).some((entry) => entry.host === bare && entry.port === port);
  return {
    removable,
    removing: removal.isPending,
    remove: () => removal.mutate({ host, port }),
    reset: removal.reset,
  };
}
