#pragma once
// How the product's own scripts reach the server whatever the account's login shell is.
//
// sshd hands every remote command to the login shell, and bash, dash, zsh, fish, tcsh, csh and
// BusyBox ash disagree on almost all of the POSIX shell's syntax. What the login shell parses is
// therefore one line that all of them read alike: it starts `sh` on a runner that travels as
// Base64 words (letters, digits, "+", "/", "="), and only that `sh` ever parses the product's
// text. The runner marks where its own output begins on both streams (whatever start-up files
// or the server printed before it is dropped), runs the script under bash where bash exists
// (as the script ran for a bash account) and sh otherwise, ends it on the server once its time
// limit passes, and reports the script's exit status last. A login shell that cannot run any
// of this leaves no status, which the caller takes as a failure, never as a success.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vc {

// The line for the login shell that makes `sh` evaluate `sh_script`, any bytes but NUL.
std::string login_shell_line(std::string_view sh_script);

// The marks of one remote call; random, so neither a file nor a greeting can forge them.
struct ScriptMarks {
    std::string begin;      // first on standard output and on standard error
    std::string end;        // on standard output, followed by the status and a line break
    std::string timed_out;  // on standard error when the watchdog ends the script

    static ScriptMarks fresh();
};

// The runner of one non-interactive call: marks, watchdog, `script` under bash or sh.
std::string framed_runner(std::string_view script, const ScriptMarks& marks,
                          std::chrono::seconds time_limit);

// What the script itself wrote and how it ended, from the raw streams of the ssh child.
struct Unframed {
    std::string out;
    std::string err;
    // The script's exit status as the runner reported it; none when the runner did not get to
    // report it (login failed, connection lost, the login shell could not run the line).
    std::optional<int> status;
    bool timed_out = false;  // the watchdog's mark came
    // The runner's begin mark came on standard output: the runner ran on the server. Without
    // it nothing of the product's ran there, and `out` and `err` hold nothing of its.
    bool started = false;
};
Unframed unframe(std::string_view out, std::string_view err, const ScriptMarks& marks);

// The terminal's start-up, for the login shell: prints kTerminalBeginMark, then runs
// `bash_startup` under /bin/bash where it exists, the user's own shell otherwise.
std::string terminal_login_line(std::string_view bash_startup);
inline constexpr std::string_view kTerminalBeginMark = "\x1b]vc;begin\x07";

// Drops the terminal output that comes before kTerminalBeginMark (the login shell's start-up
// files printing: the interactive shell started after the mark prints the same once more).
// When no mark comes within kMaxHeld bytes or before the end, everything held is passed on,
// so a failure before the start-up is still shown; a mark that comes later is still taken out
// and noted.
class StartMarkFilter {
public:
    static constexpr std::size_t kMaxHeld = 64 * 1024;
    // The bytes to show of this chunk (possibly none while the mark is awaited).
    std::string feed(std::string_view chunk);
    // Keeps everything from now on, what is held included, but for the mark itself: the user
    // typed during the login, and the remote terminal's echo of it must not be lost.
    std::string release();
    // At the end of the stream: whatever is still held.
    std::string finish();
    // Whether the mark has come: the login succeeded and the start-up runs.
    bool begun() const { return begun_; }

private:
    std::string release_held();

    enum class State { Awaiting, Released, Passing };
    State state_ = State::Awaiting;
    bool begun_ = false;
    std::string held_;
};

}  // namespace vc
