#pragma once
// Starts one of the project's executables as a child for end-to-end tests: its own
// environment additions, its standard output read line by line, its exit status awaited.
#include <sys/types.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vc::test {

class AppProcess {
public:
    // `env` is added to (and overrides) the test's own environment; a value of "\x01unset"
    // removes the variable.
    static AppProcess start(const std::vector<std::string>& argv,
                            const std::map<std::string, std::string>& env);

    AppProcess(AppProcess&& other) noexcept;
    AppProcess(const AppProcess&) = delete;
    ~AppProcess();

    // The next line of standard output that begins with `prefix` (the prefix removed), or
    // absent when the output ends first. Blocks.
    std::optional<std::string> read_line_with_prefix(const std::string& prefix);
    // Everything the child wrote on standard error so far (after it ended: all of it).
    std::string stderr_text();
    // Waits for the child; its exit code, or 128 + signal.
    int wait();
    // Whether the child is still running (not reaped).
    bool running();
    void terminate();
    pid_t pid() const { return pid_; }

private:
    AppProcess() = default;
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_buf_;
    std::optional<int> status_;
};

// The running `ssh` children of `parent`, by pid (zombies not counted).
std::set<pid_t> ssh_children_of(pid_t parent);

// A fresh private directory under the temporary directory, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string sub(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace vc::test
