#pragma once
// The ssh command line of one server: destination checks, the stored secrets for askpass,
// the key file and the options every one-shot call shares.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/records.hpp"
#include "ssh/askpass.hpp"
#include "util/process.hpp"
#include "util/result.hpp"

namespace vc {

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

// ASCII white space, control characters, or any other Unicode white space: what would split
// a name into two words for a shell or a resolver.
bool has_space_or_control(std::string_view s);

struct SshCommandLine {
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
};

}  // namespace vc
