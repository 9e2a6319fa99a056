#pragma once
// The system probe: one remote script that prints the server's identity and a first set of
// metrics, and the parser of what it printed.
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "protocol/records.hpp"
#include "util/result.hpp"

namespace vc {

struct SystemProbe {
    static const std::string_view kProbeScript;

    static boost::asio::awaitable<Result<std::pair<SystemInfo, LiveMetrics>>> probe_server(
        ServerConfig server);
    static std::pair<SystemInfo, LiveMetrics> parse_probe_output(std::string_view host,
                                                                 std::string_view output);
};

}  // namespace vc
