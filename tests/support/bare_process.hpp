#pragma once
// A child started with nothing of ours around it: the yardstick the benchmarks compare the
// app's own ssh runs against.
#include <sys/types.h>

#include <string>
#include <vector>

namespace vc::test {

// Starts argv[0] (looked up on PATH) with stdin and stdout on /dev/null, and stderr too
// unless `show_errors`. Returns -1 when it cannot be started.
pid_t spawn_bare(const std::vector<std::string>& argv, bool show_errors = false);
// Waits for the child and returns its raw wait status (-1 when `pid` is -1).
int wait_bare(pid_t pid);
// spawn_bare + wait_bare.
int run_bare(const std::vector<std::string>& argv, bool show_errors = false);

}  // namespace vc::test
