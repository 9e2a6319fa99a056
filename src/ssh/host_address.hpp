#pragma once
// A server's host as every step of a connection uses it.
#include <string>
#include <string_view>

namespace vc {

// An IPv6 address written in brackets, as in URLs ("[::1]", "[fe80::1%eth0]"), without them:
// ssh's user@host, name resolution and the host key store all take the bare address. Anything
// else comes back unchanged.
std::string bare_host(std::string_view host);

}  // namespace vc
