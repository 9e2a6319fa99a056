#pragma once
// The system probe, shared: a server's system information and its live metrics come from the
// same remote script, and the page asks for both at once when it opens a server (and the fleet
// refresh may be probing it meanwhile). A probe asked for while the same login's probe is on its
// way waits for that one's answer instead of logging in again.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "protocol/records.hpp"
#include "util/result.hpp"

namespace vc {

class SharedProbe {
public:
    using Answer = Result<std::pair<SystemInfo, LiveMetrics>>;

    boost::asio::awaitable<Answer> probe(ServerConfig server);

private:
    struct Flight;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Flight>> flights_;
};

}  // namespace vc
