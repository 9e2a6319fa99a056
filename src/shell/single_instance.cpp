/*
 * Keeps one running process per runtime directory and identifier through a lock file, and lets a
 * later start ask the first to show itself over a Unix socket beside it. In `acquire` the process
 * that gets the lock binds the socket; one that does not sends its request through `ask_primary`
 * and learns it is second. The first must then call `listen`, since requests wait in the socket's
 * queue until its thread accepts them. The object holds the lock, so it must live as long as the
 * process is to count as the first.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vc::shell {

namespace {

// Used with `sizeof - 1`, so the 8 characters are sent and compared without the closing zero.
constexpr char kPresent[] = "present\n";

bool own_private_dir(const std::string& dir) {
    struct stat st {};
    // `lstat` does not follow a symbolic link, so a link to a directory fails the test below. Mode
    // 0700 passes; 0750 leaves 050 under the mask and fails.
    if (lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool fill_address(sockaddr_un& addr, const std::string& path) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // One byte is kept for the closing zero, which the copy below includes. A path that is too
    // long is refused, not cut, since a cut one would name another socket.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Asks the first process to present itself; waits briefly for it to start listening.
void ask_primary(const std::string& socket_path) {
    sockaddr_un addr{};
    if (!fill_address(addr, socket_path)) return;
    // The first process holds the lock a moment before its socket listens, and connecting fails in
    // between. 50 tries with 40 ms pauses cover about two seconds.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            (void)!write(fd, kPresent, sizeof kPresent - 1);
            // Wait for the acknowledgement so the request is not lost when we exit.
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 2000) > 0) {
                char buf[8];
                (void)!read(fd, buf, sizeof buf);
            }
            close(fd);
            return;
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
}

}  // namespace

std::string SingleInstance::runtime_dir() {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg && own_private_dir(xdg)) {
        return xdg;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string dir =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/vc-runtime-" + std::to_string(geteuid());
    // The result is ignored because the directory may be left from an earlier run; the check below
    // decides either way.
    mkdir(dir.c_str(), 0700);
    // Someone else's directory under that name is not ours to put a lock in.
    return own_private_dir(dir) ? dir : std::string();
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, std::string socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : lock_fd_(other.lock_fd_),
      listen_fd_(other.listen_fd_),
      socket_path_(std::move(other.socket_path_)) {
    // Without this both destructors would close the same descriptors, and the first to run would
    // release the lock.
    other.lock_fd_ = -1;
    other.listen_fd_ = -1;
}

SingleInstance::~SingleInstance() {
    // The listener thread, when running, owns listen_fd_ until the process ends.
    if (lock_fd_ >= 0 && listen_fd_ >= 0) close(listen_fd_);
    // Closing the descriptor lets go of the lock. The file stays on disk, which does not matter:
    // the lock counts, not the file's existence.
    if (lock_fd_ >= 0) close(lock_fd_);
}

std::pair<SingleInstance::Outcome, std::optional<SingleInstance>> SingleInstance::acquire(
    const std::string& identifier, const std::optional<std::string>& dir_override) {
    const std::string dir = dir_override ? *dir_override : runtime_dir();
    // Without descriptors the object is inert: `listen` returns at once and the destructor closes
    // nothing.
    if (dir.empty()) return {Outcome::Primary, SingleInstance(-1, -1, {})};
    const std::string lock_path = dir + "/" + identifier + ".lock";
    const std::string socket_path = dir + "/" + identifier + ".sock";

    const int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) {
        // No usable runtime directory: run without single-instance handling rather than not at all.
        return {Outcome::Primary, SingleInstance(-1, -1, socket_path)};
    }
    // Does not wait. The kernel drops the lock when its holder dies, so a crash does not block the
    // next start.
    if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        close(lock_fd);
        ask_primary(socket_path);
        return {Outcome::Secondary, std::nullopt};
    }
    // A socket file left by an earlier process would make `bind` fail. Removing it is right only
    // with the lock held; before that it could belong to a running first process.
    unlink(socket_path.c_str());
    int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    if (listen_fd >= 0 && (!fill_address(addr, socket_path) ||
                           bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                           ::listen(listen_fd, 8) != 0)) {
        close(listen_fd);
        // The lock is kept even so: later starts still come second, but their requests go
        // unanswered.
        listen_fd = -1;
    }
    return {Outcome::Primary, SingleInstance(lock_fd, listen_fd, socket_path)};
}

// `on_request` runs on the listener thread, not the caller's. That thread is detached, so whatever
// the callback uses must last until the process ends. A second call does nothing, as the
// descriptor has been handed over.
void SingleInstance::listen(std::function<void()> on_request) {
    if (listen_fd_ < 0) return;
    const int fd = listen_fd_;
    listen_fd_ = -1;  // the thread owns it now
    std::thread([fd, on_request = std::move(on_request)] {
        for (;;) {
            const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR) continue;
                return;
            }
            ucred cred{};
            socklen_t len = sizeof cred;
            const bool same_user = getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                                   cred.uid == geteuid();
            char buf[16] = {};
            pollfd p{client, POLLIN, 0};
            ssize_t n = 0;
            // Reading one byte less than the zeroed buffer holds keeps the text terminated for the
            // comparison.
            if (same_user && poll(&p, 1, 2000) > 0) n = read(client, buf, sizeof buf - 1);
            if (n > 0 && std::strncmp(buf, kPresent, sizeof kPresent - 1) == 0) {
                // The answer follows the callback, and clients are served one at a time, so a slow
                // callback delays both this sender and the next.
                on_request();
                (void)!write(client, "ok\n", 3);
            }
            close(client);
        }
    }).detach();
}

}  // namespace vc::shell
