#pragma once
// UTC instants with nanosecond resolution over the whole RFC 3339 year range (0000-9999),
// which std::chrono's 64-bit nanosecond clock cannot hold.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vc {

struct Timestamp {
    std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
    std::uint32_t nanos = 0;   // 0..999'999'999

    static Timestamp now();
    static Timestamp from_unix_millis(std::int64_t millis);

    auto operator<=>(const Timestamp&) const = default;
};

// "{YYYY}-{MM}-{DD}T{hh}:{mm}:{ss}" plus ".fff" / ".ffffff" / ".fffffffff" only as needed, then
// `suffix`.
void append_rfc3339(std::string& out, const Timestamp& t, std::string_view suffix);
std::string to_rfc3339_z(const Timestamp& t);       // ends in "Z" (JSON records)
std::string to_rfc3339_offset(const Timestamp& t);  // ends in "+00:00" (the database)

// Any RFC 3339 date-time with any offset, converted to UTC. Error messages are the date
// parser's ("premature end of input", "input contains invalid characters", ...).
Result<Timestamp> parse_rfc3339(std::string_view text);

}  // namespace vc
