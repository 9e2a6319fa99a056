#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace vc::test {

// A local `sleep` owned by a fixture user, for signals: it sleeps until it is signalled and is
// reaped when the test ends.
class SleepAs {
public:
    explicit SleepAs(const std::string& user) {
        std::vector<std::string> argv = {"setpriv",       "--reuid=" + user, "--regid=" + user,
                                         "--init-groups", "sleep",           "600"};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, "setpriv", nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
        // setpriv changes its user before it execs sleep: a listing sees the account's sleep.
        // A minute at most: a loaded machine may take seconds to run it.
        for (int i = 0; pid_ > 0 && i < 6000 && !runs_sleep(); ++i) ::usleep(10000);
    }
    ~SleepAs() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // "ended by signal N" or "still running" (waits a while for the end).
    std::string fate() {
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                           : "exited";
            }
            if (i == 0 && !expect_end_) break;
            ::usleep(20000);
        }
        return "still running";
    }
    void expect_end() { expect_end_ = true; }
    // The signal that ended it (waits for the end), -1 for an exit.
    int wait_for_signal() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
    bool running() const {
        int status = 0;
        return ::waitpid(pid_, &status, WNOHANG) == 0;
    }

private:
    bool runs_sleep() const {
        std::ifstream comm("/proc/" + std::to_string(pid_) + "/comm");
        std::string name;
        return std::getline(comm, name) && name == "sleep";
    }
    pid_t pid_ = -1;
    bool reaped_ = false;
    bool expect_end_ = false;
};

}  // namespace vc::test
