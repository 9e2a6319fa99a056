// An IPv6 address written in brackets, as in URLs ("[::1]", "[fe80::1%eth0]"), without them:
// ssh takes no brackets in user@host. Anything else comes back unchanged. The backend does the
// same for every connection it makes.
const BRACKETED_IPV6 = /^\[((?=[0-9A-Fa-f.]*:)[0-9A-Fa-f:.]+(?:%[^\s[\]@]+)?)\]$/;

export function bareHost(host: string): string {
  const m = BRACKETED_IPV6.exec(host);
  return m?.[1] ?? host;
}
