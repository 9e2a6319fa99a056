/*
 * Starts a program directly through posix_spawnp, with the caller's environment, and leaves the
 * child for a later waitpid by its pid.
 */
#include "support/bare_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace vc::test {

pid_t spawn_bare(const std::vector<std::string>& argv, bool show_errors) {
    if (argv.empty()) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (!show_errors) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> raw;
    raw.reserve(argv.size() + 1);
    for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end in a null pointer; the reserve above counts it.
    raw.push_back(nullptr);
    pid_t pid = -1;
    // A failed spawn leaves pid unspecified, so it is set back to -1, which wait_bare returns
    // without waiting.
    if (posix_spawnp(&pid, raw[0], &fa, nullptr, raw.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

int wait_bare(pid_t pid) {
    if (pid < 0) return -1;
    int status = -1;
    ::waitpid(pid, &status, 0);
    // Still encoded: on Linux an exit code of 3 arrives as 768, so decode it with WEXITSTATUS.
    return status;
}

int run_bare(const std::vector<std::string>& argv, bool show_errors) {
    return wait_bare(spawn_bare(argv, show_errors));
}

}  // namespace vc::test
