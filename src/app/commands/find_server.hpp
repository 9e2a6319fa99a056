#pragma once
#include <string_view>

#include "protocol/records.hpp"
#include "store/db.hpp"
#include "util/result.hpp"

namespace vc {

// The saved server whose id is exactly `server_id` (case-sensitive, whole text), read afresh
// from the store; "Server not found" when none matches, the store's outermost message when
// the read fails.
Result<ServerConfig> find_server(const Database& db, std::string_view server_id);

}  // namespace vc
