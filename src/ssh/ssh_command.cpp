/*
 * Builds the argument list and environment of an ssh call for one server. The destination is
 * checked first, then come the connection limits, the host key options, the login options chosen
 * by whether a secret is stored, the key file, and the destination at the end. The remote command
 * is added later, when the spawn options are made, and relies on the destination being the last
 * argument until then.
 */
#include "ssh/ssh_command.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "secrets/vault.hpp"
#include "ssh/host_address.hpp"
#include "ssh/host_key_policy.hpp"
#include "ssh/login.hpp"
#include "util/unicode_space.hpp"
#include "util/utf8.hpp"

namespace vc {
namespace {

// An empty part passes. A leading `-` is refused because ssh would read `-oX=y@host` as an option.
bool bad_destination_part(std::string_view s) {
    return (!s.empty() && s.front() == '-') || has_space_or_control(s);
}

// "readable as text": set and valid UTF-8.
const char* env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !utf8::is_valid(v)) return nullptr;
    return v;
}

}  // namespace

bool has_space_or_control(std::string_view s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F || c == ' ') return true;
    }
    // Any other Unicode white space (NBSP, ideographic space, ...) splits just as well for a
    // shell or a resolver that sees it; refuse it too.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (unicode_space_prefix(s.substr(i)) > 0) return true;
    }
    return false;
}

proc::SpawnOptions SshCommand::spawn_options(std::string remote_command,
                                             proc::StdinMode stdin_mode) const {
    proc::SpawnOptions o;
    o.program = program;
    o.args = args;
    // ssh takes what follows the destination as the remote command, so this has to come after
    // everything in `args`. The append goes to a copy, which leaves the prepared command unchanged
    // for another call.
    o.args.push_back(std::move(remote_command));
    o.env = env;
    o.stdin_mode = stdin_mode;
    return o;
}

Result<void> SshCommandLine::check_destination(const ServerConfig& server) {
    if (bad_destination_part(server.host)) return make_error("Invalid SSH host.");
    if (bad_destination_part(server.username)) return make_error("Invalid SSH username.");
    return {};
}

std::optional<AskpassSecrets> SshCommandLine::find_secret(std::string_view server_id) {
    auto lookup = [](const std::string& key) -> std::optional<SecretString> {
        try {
            return SecretsVault::get_secret(key);
        } catch (...) {
            // A vault that throws must not stop the login: the key counts as not stored, and the
            // other one is still looked up.
            return std::nullopt;
        }
    };
    const std::string id(server_id);
    AskpassSecrets found;
    found.password = lookup("server_" + id + "_pwd");
    found.passphrase = lookup("server_" + id + "_passphrase");
    if (!found.password && !found.passphrase) return std::nullopt;
    return found;
}

std::string SshCommandLine::expand_key_path(std::string_view key_path) {
    // `~bob/key` and a bare `~` stay as they are. With a home of `/home/ann`, `~/.ssh/id` becomes
    // `/home/ann/.ssh/id`: dropping one character keeps the separator.
    if (key_path.size() >= 2 && key_path[0] == '~' && (key_path[1] == '/' || key_path[1] == '\\')) {
        const char* home = env_text("USERPROFILE");
        if (home == nullptr) home = env_text("HOME");
        if (home != nullptr && *home != '\0') {
            std::string out(home);
            out.append(key_path.substr(1));
            return out;
        }
    }
    return std::string(key_path);
}

Result<PreparedSsh> SshCommandLine::build_base_ssh_command(const ServerConfig& server) {
    if (auto ok = check_destination(server); !ok) return std::move(ok).error();
    PreparedSsh p;
    auto& args = p.command.args;
    // Three unanswered keepalives, 15 seconds apart, end a dead connection after about 45 seconds.
    args = {"-p", std::to_string(server.port), "-o", "ConnectTimeout=10",
            "-o", "ServerAliveInterval=15",    "-o", "ServerAliveCountMax=3"};
    const auto host_keys = host_key_options();
    args.insert(args.end(), host_keys.begin(), host_keys.end());
    if (auto secret = find_secret(server.id)) {
        const auto login = saved_secret_login_options(server.auth_type);
        args.insert(args.end(), login.begin(), login.end());
        // The script moves into the result together with the command, since the environment set
        // next refers to it. If it cannot be made, the command goes out without those variables.
        p.askpass = AskpassScript::create(std::move(*secret));
        if (p.askpass) p.command.env = p.askpass->environment();
    } else {
        // With no stored secret nobody can answer a prompt, so ssh is told to fail instead of
        // waiting for input.
        args.insert(args.end(), {"-o", "BatchMode=yes"});
    }
    if (server.key_path) {
        std::string key = expand_key_path(*server.key_path);
        struct stat st {};
        // A key path that does not exist is left out, and ssh goes on with whatever other
        // identities it has.
        if (!key.empty() && ::stat(key.c_str(), &st) == 0) {
            args.emplace_back("-i");
            args.push_back(std::move(key));
        }
    }
    args.push_back(server.username + "@" + bare_host(server.host));
    return p;
}

}  // namespace vc
