#pragma once
// One-shot remote operations through the local OpenSSH client: the ssh command line with its
// credentials, remote commands with the working-directory wrapper, uploads, the system probe
// and the password change. Every call starts its own `ssh` child.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "protocol/records.hpp"
#include "secrets/secret_string.hpp"
#include "ssh/askpass.hpp"
#include "util/process.hpp"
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

// An ssh command prepared for one server, not yet started.
struct SshCommand {
    std::string program = "ssh";
    std::vector<std::string> args;
    // Added to the inherited environment (only the askpass variables).
    std::vector<std::pair<std::string, std::string>> env;

    // The spawn options with `remote_command` appended as the one last argument.
    proc::SpawnOptions spawn_options(std::string remote_command, proc::StdinMode stdin_mode) const;
};

struct PreparedSsh {
    SshCommand command;
    // The askpass script of this one command, when a secret was found and the script could be
    // made. Keep it alive as long as the ssh process may ask; destroying it removes the script
    // and its socket and wipes the secret.
    std::optional<AskpassScript> askpass;
};

struct SshExecutor {
    static constexpr std::string_view kCwdMarker = "___VC_CWD___:";
    static constexpr std::string_view kClearScreen = "\x1b[2J\x1b[H";
    static constexpr std::string_view kDefaultCwd = "~";
    // The most output (standard output and error together) one remote command may produce;
    // past it the ssh child is killed and the call fails. Ample for every listing.
    static constexpr std::size_t kMaxOutputBytes = 64 * 1024 * 1024;
    // How long one non-interactive remote command may run (a slow journal, a 32 MiB upload over
    // a slow line) before it is ended on the server and the call fails with
    // "Remote command timed out after N s; it was ended on the server."
    static constexpr std::chrono::seconds kTimeLimit{300};
    // The limit in force (kTimeLimit unless changed, e.g. by a test that must see it pass).
    static std::chrono::seconds time_limit();
    static void set_time_limit(std::chrono::seconds limit);

    static const std::string_view kWrapperHead;
    static const std::string_view kWrapperTail;
    static const std::string_view kProbeScript;

    // Refuses a host or user name that could turn "{username}@{host}" into an ssh option or
    // split it: one beginning with "-" or containing white space or control characters.
    // Errors: "Invalid SSH host." / "Invalid SSH username.".
    static Result<void> check_destination(const ServerConfig& server);

    // The password (server_{id}_pwd) and the key passphrase (server_{id}_passphrase), each for
    // the prompt that asks for it; nothing when neither is stored. Both are always looked up,
    // a failed lookup counts as nothing stored.
    static std::optional<AskpassSecrets> find_secret(std::string_view server_id);

    // A leading "~/" or "~\" expanded with USERPROFILE, else HOME; anything else unchanged.
    static std::string expand_key_path(std::string_view key_path);

    // ssh -p PORT -o ConnectTimeout=10 -o ServerAliveInterval=15 -o ServerAliveCountMax=3
    //     [host key options of ssh/host_key_policy]
    //     [-o BatchMode=yes | the saved-secret options of ssh/login] [-i KEY] USER@HOST
    // Fails only through check_destination(); everything else degrades by leaving a piece out.
    static Result<PreparedSsh> build_base_ssh_command(const ServerConfig& server);

    // Runs `command` remotely inside the colour / working-directory wrapper. A non-zero exit
    // status is not an error. Error: "Failed to invoke local SSH client: {e}. Ensure OpenSSH is
    // installed." A requested working directory other than "~" that cannot be entered fails
    // the remote command (cd's message on stderr, its status as exit_code) instead of running
    // it in the home directory; "~/..." is taken inside the home directory. What the account's
    // start-up files and the server print before the command starts is in neither stream.
    // Errors also: the time limit passed, the login shell could not run the command (it left
    // no status and ssh did not fail on its own, exit status 255), a NUL
    // in the command or the directory ("Command contains a NUL character", "Working directory
    // ..."), and output past kMaxOutputBytes ("Remote output exceeds 64 MiB ...").
    static boost::asio::awaitable<Result<SshExecResult>> exec_command(
        ServerConfig server, std::string command, std::optional<std::string> working_dir);

    // The remote text exec_command runs: head, directory change, "; ", the command, tail.
    static std::string wrap_command(std::string_view command, std::string_view working_dir);

    // Writes `bytes` to `remote_path` through a remote `cat` into a temporary file that replaces
    // the old one only when complete (replace_file_command in ssh/remote_file). With
    // `expected_sha256` (64 lower-case hex digits) the old file is replaced only while its
    // SHA-256 is still that; otherwise it stays and the call fails with kFileChangedError. With
    // kCreateOnly in its place, nothing that stands at the path is replaced (same error).
    static boost::asio::awaitable<Result<void>> upload_file(
        ServerConfig server, std::string remote_path, std::string bytes,
        std::optional<std::string> expected_sha256 = std::nullopt);

    static boost::asio::awaitable<Result<std::pair<SystemInfo, LiveMetrics>>> probe_server(
        ServerConfig server);
    static std::pair<SystemInfo, LiveMetrics> parse_probe_output(std::string_view host,
                                                                 std::string_view output);

    // Both passwords travel on the remote script's standard input only.
    static boost::asio::awaitable<Result<std::string>> change_user_password(
        ServerConfig server, std::string target_user, std::optional<SecretString> current_password,
        SecretString new_password);
    // The remote command of change_user_password for an already checked user name.
    static std::string password_change_script(std::string_view target_user);
    // Any account name (directory names like "user@realm" and "DOMAIN\user" included) but an
    // empty one, one beginning with "-", or one with ':', white space or control characters.
    static bool is_valid_target_username(std::string_view name);
};

}  // namespace vc
