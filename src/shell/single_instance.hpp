#pragma once
// One running console per user, without a session bus: a lock file held for the life of the
// first process and a local socket beside it, both in the user's runtime directory. A later
// launch finds the lock taken, asks the first process to present its window, and leaves.
#include <functional>
#include <optional>
#include <string>

namespace vc::shell {

class SingleInstance {
public:
    SingleInstance(SingleInstance&& other) noexcept;
    SingleInstance& operator=(SingleInstance&&) = delete;
    SingleInstance(const SingleInstance&) = delete;
    ~SingleInstance();

    enum class Outcome { Primary, Secondary };

    // Takes the lock for `identifier`, or, when another process holds it, asks that process
    // to present itself. `dir` overrides the runtime directory (tests).
    static std::pair<Outcome, std::optional<SingleInstance>> acquire(
        const std::string& identifier, const std::optional<std::string>& dir = std::nullopt);

    // Serves present requests on a thread of its own; `on_request` runs there.
    void listen(std::function<void()> on_request);

    // $XDG_RUNTIME_DIR when it is a directory of ours, else a private per-user directory in
    // the temporary directory.
    static std::string runtime_dir();

    const std::string& socket_path() const { return socket_path_; }

private:
    SingleInstance(int lock_fd, int listen_fd, std::string socket_path);
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    std::string socket_path_;
};

}  // namespace vc::shell
