#pragma once
// Reader of the remote process listing (`ps -eo pid,ppid,user,%cpu,%mem,rss,stat,start,command`)
// and the order the list is answered in.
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

    // Busiest first by the figures the items carry: CPU share, then memory share (both
    // highest first), then pid (lowest first). ps's own --sort does not always agree with the
    // rounded figures it prints, and the /proc reading has no sort of its own. A share that is
    // not a number ("nan") counts as the lowest.
    static void order_busiest_first(std::vector<ProcessItem>& items);
};

}  // namespace vc
