#pragma once
// The fixed security audit report and the sample access history the page shows when a server
// has no recorded access events. Only the time changes from call to call.
#include <string_view>
#include <vector>

#include "protocol/records.hpp"

namespace vc {

struct SecurityCollector {
    // The server id plays no part: every server gets the same report.
    static SecurityAuditReport perform_audit(std::string_view server_id);
    // Six records, newest first, dated back from one reading of the clock.
    static std::vector<AccessRecord> get_access_history_sample(std::string_view server_id);
};

}  // namespace vc
