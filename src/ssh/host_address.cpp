#include "ssh/host_address.hpp"

#include <algorithm>

namespace vc {

namespace {
bool is_address_character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
           c == '.';
}
}  // namespace

std::string bare_host(std::string_view host) {
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') return std::string(host);
    const std::string_view inner = host.substr(1, host.size() - 2);
    // The address part (before a zone such as "%eth0") is hex digits, colons and, for an
    // embedded IPv4 tail, dots; a zone is one word.
    const std::string_view address = inner.substr(0, inner.find('%'));
    const std::string_view zone =
        address.size() < inner.size() ? inner.substr(address.size() + 1) : std::string_view();
    const bool is_ipv6 = address.find(':') != std::string_view::npos &&
                         std::all_of(address.begin(), address.end(), is_address_character);
    const bool zone_ok = address.size() == inner.size() ||
                         (!zone.empty() && std::none_of(zone.begin(), zone.end(), [](char c) {
                             return c == '[' || c == ']' || c == ' ' || c == '@';
                         }));
    return is_ipv6 && zone_ok ? std::string(inner) : std::string(host);
}

}  // namespace vc
