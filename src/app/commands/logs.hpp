#pragma once
// Log commands. Each body runs as a detached coroutine on the runtime.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "app/commands/answer.hpp"
#include "protocol/records.hpp"

namespace vc::commands {

// The search test of journal records: the lower-cased search text within the lower-cased
// message or, failing that, the lower-cased unit.
bool log_matches_search(const LogItem& item, std::string_view lowered_search);

boost::asio::awaitable<Answer> get_logs(const AppState& state, std::string server_id,
                                        std::string source, std::uint32_t limit,
                                        std::optional<std::string> filter_level,
                                        std::optional<std::string> search);

}  // namespace vc::commands
