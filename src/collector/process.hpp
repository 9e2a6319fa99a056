#pragma once
// Reader of the remote process listing
// (`ps -eo pid,ppid,user,%cpu,%mem,rss,stat,start,command --sort=-%cpu`).
#include <string_view>
#include <vector>

#include "protocol/records.hpp"

namespace vc {

struct ProcessCollector {
    // The first line is the header; rows with fewer than nine columns are skipped. Columns are
    // taken by position: pid, ppid, user, %cpu, %mem, rss (KiB), stat, start, command. A
    // listing whose header begins "USER PID" is the `ps aux` fallback and is read by its own
    // columns (user, pid, %cpu, %mem, vsz, rss, tty, stat, start, time, command; no ppid, so 0).
    static std::vector<ProcessItem> parse_ps_output(std::string_view text);
};

}  // namespace vc
