#pragma once
// The list of log sources and the reader of `journalctl -o json` output.
#include <string>
#include <string_view>
#include <vector>

#include "protocol/records.hpp"

namespace vc {

struct LogsCollector {
    // "journald", "auth.log", "syslog", "nginx_access", "nginx_error", "dmesg", in this order.
    static std::vector<std::string> get_available_sources();

    // One JSON object per line. Blank lines and lines that are not one JSON value are skipped;
    // every other line gives one item with source "journald".
    static std::vector<LogItem> parse_journalctl_json(std::string_view text);

    // The level of a journal PRIORITY value given as a string; "INFO" for anything unreadable.
    static std::string_view level_of_priority(std::string_view priority);
};

}  // namespace vc
