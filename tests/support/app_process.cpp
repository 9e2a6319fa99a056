/*
 * Runs a program as a child with its standard output and error on pipes, and lets a test read,
 * signal and reap it. start() builds the environment and spawns; afterwards wait() and running()
 * both store the exit status in status_, which the other methods check before they signal or wait
 * again. A temporary directory and a /proc scan for ssh children complete the helpers.
 */
#include "support/app_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vc::test {

namespace {

// Maps a death by signal to 128 plus its number, as shells do: SIGKILL (9) gives 137.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

AppProcess AppProcess::start(const std::vector<std::string>& argv,
                             const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        const auto eq = kv.find('=');
        // Splits at the first equals sign, so a value may contain more of them: A=b=c gives key A
        // and value b=c.
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
        // This marker value removes an inherited variable, which differs from setting it to an
        // empty string.
        if (v == "\x01unset") {
            merged.erase(k);
        } else {
            merged[k] = v;
        }
    }
    std::vector<std::string> env_text;
    for (const auto& [k, v] : merged) env_text.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    // The pointers refer into the strings' own buffers, so env_text must be complete first;
    // growing it later could move them. Both arrays need a closing null.
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);

    int out[2], err[2];
    // O_CLOEXEC closes the original pipe ends in the child on exec. The copies that dup2 makes on
    // 1 and 2 do not carry the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    AppProcess p;
    // Searches PATH for the program and returns the error number itself, so the message below uses
    // rc, not errno. argv must hold at least the program name.
    const int rc = posix_spawnp(&p.pid_, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its write ends, or reads would never reach end of file after the child
    // exits.
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
    }
    p.out_fd_ = out[0];
    p.err_fd_ = err[0];
    return p;
}

AppProcess::AppProcess(AppProcess&& o) noexcept
    : pid_(o.pid_),
      out_fd_(o.out_fd_),
      err_fd_(o.err_fd_),
      out_buf_(std::move(o.out_buf_)),
      status_(o.status_) {
    // With -1 in these fields the moved-from object's destructor neither kills the child nor
    // closes the pipes.
    o.pid_ = -1;
    o.out_fd_ = -1;
    o.err_fd_ = -1;
}

AppProcess::~AppProcess() {
    // A child not yet reaped is killed and waited for, so no zombie remains. Once status_ is set,
    // the pid may belong to another process and must not be signalled.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        wait();
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

// Consumes output up to the first complete line with the prefix and returns the rest of that line:
// prefix "PORT=" on "PORT=8080" gives "8080". Lines before it are dropped, later text stays in
// out_buf_ for the next call. Blocks until a match, end of output or a read error; the last two
// give nullopt.
std::optional<std::string> AppProcess::read_line_with_prefix(const std::string& prefix) {
    for (;;) {
        for (auto nl = out_buf_.find('\n'); nl != std::string::npos; nl = out_buf_.find('\n')) {
            std::string line = out_buf_.substr(0, nl);
            out_buf_.erase(0, nl + 1);
            if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
        }
        char buf[4096];
        const ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        out_buf_.append(buf, static_cast<std::size_t>(n));
    }
}

// Returns only what earlier calls have not already taken from the pipe.
std::string AppProcess::stderr_text() {
    std::string text;
    if (err_fd_ < 0) return text;
    if (!status_) {
        // Only read what is there without blocking.
        const int flags = fcntl(err_fd_, F_GETFL);
        fcntl(err_fd_, F_SETFL, flags | O_NONBLOCK);
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = read(err_fd_, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

int AppProcess::wait() {
    // A child can be reaped only once, so repeated calls answer from the stored status.
    if (status_) return *status_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = decode_status(status);
    return *status_;
}

bool AppProcess::running() {
    if (status_) return false;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    // WNOHANG returns 0 while the child still runs. If it has ended, this call reaps it, so the
    // status is kept for a later wait().
    if (r == pid_) {
        status_ = decode_status(status);
        return false;
    }
    return r == 0;
}

void AppProcess::terminate() {
    if (pid_ > 0 && !status_) kill(pid_, SIGTERM);
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vc-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so tmpl holds the real path afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::set<pid_t> ssh_children_of(pid_t parent) {
    std::set<pid_t> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        // Only all-digit names in /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The command name stands in parentheses and may hold spaces; the fields after it don't.
        const auto close = line.rfind(')');
        // A process that vanished during the scan leaves an empty line and is skipped here too.
        if (close == std::string::npos || line.find("(ssh)") == std::string::npos) continue;
        // Skips the parenthesis and the space after it: "812 (ssh) S 700" yields state S and
        // parent 700.
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        // Zombies have already ended and merely await reaping, so they do not count.
        if (ppid == parent && state != 'Z') out.insert(std::stoi(name));
    }
    return out;
}

}  // namespace vc::test
