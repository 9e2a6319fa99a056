#pragma once
// Remote commands: the colour / working-directory wrapper around a command, its run through
// a framed call, and the result record the command actions answer with.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "protocol/records.hpp"
#include "util/result.hpp"

namespace vc {

struct SshExecResult {
    // The member names are those of the JSON form; on glibc `stdout`/`stderr` are macros that
    // expand to themselves, so they are usable as member names.
    std::string stdout;  // decoded, cut at the working-directory marker
    std::string stderr;  // decoded, whole
    std::int32_t exit_code = 0;
    std::string cwd;

    // {"stdout":...,"stderr":...,"exit_code":...,"cwd":...}
    void serialize(std::string& out) const;
    // The reply of exec_ssh_command: the record written into a fresh buffer.
    std::string body() const;
    bool operator==(const SshExecResult&) const = default;
};

// exec_command's call, with whether the runner started and reported the script's status.
struct WrappedRun {
    SshExecResult result;
    bool status_reported = false;
    bool started = false;
    // When the runner never started: what ssh or the server printed, and the call's error
    // (FramedCall::not_started_reason / not_started_error).
    std::string not_started_reason;
    std::string not_started_error;
};

struct RemoteCommand {
    static constexpr std::string_view kCwdMarker = "___VC_CWD___:";
    static constexpr std::string_view kClearScreen = "\x1b[2J\x1b[H";
    static constexpr std::string_view kDefaultCwd = "~";

    static const std::string_view kWrapperHead;
    static const std::string_view kWrapperTail;

    // Runs `command` remotely inside the colour / working-directory wrapper. A non-zero exit
    // status is not an error. Error: "Failed to invoke local SSH client: {e}. Ensure OpenSSH is
    // installed." A requested working directory other than "~" that cannot be entered fails
    // the call with "Cannot enter the working directory {dir}: {reason}" instead of running
    // the command in the home directory (ssh/working_dir); "~/..." is taken inside the home
    // directory. What the account's start-up files and the server print before the command
    // starts is in neither stream.
    // A call whose runner never started is an error with ssh's or the server's reason, never
    // a result: "SSH connection failed: ..." (no connection, login refused) or the login
    // shell's. A connection lost after the start is a result with ssh's exit status 255.
    // Errors also: the time limit passed, the login shell could not run the command (it left
    // no status and ssh did not fail on its own, exit status 255), a NUL
    // in the command or the directory ("Command contains a NUL character", "Working directory
    // ..."), and output past kMaxOutputBytes ("Remote output exceeds 64 MiB ...").
    static boost::asio::awaitable<Result<SshExecResult>> exec_command(
        ServerConfig server, std::string command, std::optional<std::string> working_dir);
    // exec_command but for a runner that never started, which is a run with `started` false
    // and its reason, for callers that put that reason after a phrase of their own.
    static boost::asio::awaitable<Result<WrappedRun>> run_command(
        ServerConfig server, std::string command, std::optional<std::string> working_dir);

    // The remote text exec_command runs: head, directory change, "; ", the command, tail.
    static std::string wrap_command(std::string_view command, std::string_view working_dir);
};

// `command` in the wrapper, in directory `w`, through one framed call; no check of the
// command or the directory and no judgement of how it ended.
boost::asio::awaitable<Result<WrappedRun>> run_wrapped(ServerConfig server, std::string command,
                                                       std::string w);

}  // namespace vc
