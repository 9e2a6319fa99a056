#pragma once
// Readers of the /proc texts the system probe prints: the load-average line and the memory lines.
#include <cstdint>
#include <string_view>

namespace vc {

struct LoadAvg {
    float load_1m = 0.0f;
    float load_5m = 0.0f;
    float load_15m = 0.0f;
    std::uint32_t process_total = 0;  // scheduling entities, the part after "/" in token 4

    bool operator==(const LoadAvg&) const = default;
};

struct MemInfo {
    std::uint64_t mem_used = 0;  // bytes
    std::uint64_t mem_total = 0;
    std::uint64_t swap_used = 0;
    std::uint64_t swap_total = 0;

    bool operator==(const MemInfo&) const = default;
};

struct ProcParser {
    // Content of /proc/loadavg, e.g. "0.52 0.58 0.59 2/345 678". Unreadable parts give 0.
    static LoadAvg parse_loadavg(std::string_view text);
    // Lines in the form of /proc/meminfo ("MemTotal:  16318480 kB"); values are KiB.
    static MemInfo parse_meminfo(std::string_view text);
};

}  // namespace vc
