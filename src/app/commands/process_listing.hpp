#pragma once
// The remote script behind the process list: nine columns in the order the process parser
// reads them, from whichever `ps` the server has, without the listing's own processes.
#include <string_view>

namespace vc::commands {

// procps's `ps` answers the first form. A `ps` without GNU options (BusyBox, as on Alpine)
// answers the second, portable column list, and /proc fills what it lacks (CPU and memory
// share, start time), so the rows carry the same fields. `ps aux` is read only when its header
// is the one the parser knows; any other listing gives one line on standard error that names
// the tool and what it lacks, never rows.
extern const std::string_view kProcessListing;

}  // namespace vc::commands
