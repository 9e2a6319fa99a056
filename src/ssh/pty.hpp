#pragma once
// Interactive terminal tabs: one local `ssh -tt` child per tab, its output streamed to the page
// as "terminal-output" events and the user's keystrokes written to it. No terminal emulation
// happens here; bytes move both ways and the page's emulator interprets them.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "protocol/records.hpp"
#include "protocol/time.hpp"
#include "util/result.hpp"

namespace vc {

// The reply of `create_pty_session`.
struct TerminalTabInfo {
    std::string id;
    std::string server_id;
    std::string title;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    Timestamp created_at;  // written with the offset +00:00

    void serialize(std::string& out) const;
    bool operator==(const TerminalTabInfo&) const = default;
};

// The payload of the event "terminal-output".
struct TerminalOutputEvent {
    std::string tab_id;
    std::string data;

    void serialize(std::string& out) const;
    bool operator==(const TerminalOutputEvent&) const = default;
};

// Where terminal events go. Called from any worker thread of the runtime, concurrently for
// different tabs and for the readers and the exit waiter of one tab; implementations hop to
// whatever thread they need. A failure to deliver is the implementation's to swallow.
struct TerminalOutputEmitter {
    virtual ~TerminalOutputEmitter() = default;
    virtual void emit(const TerminalOutputEvent& event) = 0;
    // Whether the receiving end can take more of the tab's output now. The tab's readers ask
    // before every read and wait while it says no, so a page that cannot keep up with a tab
    // holds that tab's remote program (as a terminal that is not read does) instead of events
    // piling up or being dropped on the way; other tabs read on.
    virtual bool ready(std::string_view /*tab_id*/) const { return true; }
};

// The exact bash start-up every terminal runs first where /bin/bash exists (974 bytes, one ESC
// byte in each prompt).
std::string_view terminal_startup_script();

// The `ssh` arguments after the program name for one terminal: `-tt`, the port, the options,
// the identity file when it exists, the destination and the login-shell line that starts the
// start-up script (terminal_login_line in ssh/launch), whatever the account's login shell.
std::vector<std::string> build_terminal_ssh_args(const ServerConfig& server);

class PtySessionManager {
public:
    PtySessionManager();
    ~PtySessionManager();
    PtySessionManager(const PtySessionManager&) = delete;
    PtySessionManager& operator=(const PtySessionManager&) = delete;

    // Closes any session of `tab_id` first, then starts a new one. The session's tasks run on
    // the executor of the calling coroutine; `app` receives its events and is kept alive by
    // them until they end.
    boost::asio::awaitable<Result<TerminalTabInfo>> create_session(
        std::shared_ptr<TerminalOutputEmitter> app, std::string tab_id, ServerConfig server,
        std::uint16_t cols, std::uint16_t rows, std::string title);

    // Writes `data` unchanged to the tab's terminal; writes to one tab never interleave. Until
    // `ssh` has taken its terminal over (raw mode, or echo off for its own password prompt)
    // the write waits, so that the local terminal never processes it. Empty data succeeds.
    boost::asio::awaitable<Result<void>> write_input(std::string tab_id, std::string data);

    // Records the new size and sets it on the local terminal `ssh` runs on, so the remote side
    // learns it. Never fails; a tab without a session is left alone.
    void resize_session(std::string_view tab_id, std::uint16_t cols, std::uint16_t rows);

    // Removes the tab's session, deletes its askpass script and ends its `ssh` process. Never
    // fails; a tab without a session is left alone. Only the session that was registered when
    // the call came in is ended, never one created after it.
    void close_session(std::string_view tab_id);

    // Ends every session as close_session does (their page has gone).
    void close_all();

    // What the tab's session is made of, for diagnosis and tests; absent without a session.
    struct Snapshot {
        TerminalTabInfo info;  // with the size last given to resize_session
        pid_t pid = -1;        // the `ssh` process
        std::optional<std::string> askpass_path;
    };
    std::optional<Snapshot> inspect(std::string_view tab_id) const;

    struct Session;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Session>> sessions_;
    std::uint64_t next_generation_ = 1;
};

}  // namespace vc
