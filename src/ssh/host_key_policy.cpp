#include "ssh/host_key_policy.hpp"

#include <cstdlib>
#include <mutex>

#include "hostkeys/known_hosts_file.hpp"

namespace vc {

namespace {

std::mutex g_mutex;
std::optional<std::filesystem::path> g_console_file;

// One value of a multi-file option: quoted for ssh's own word splitting, with '%' doubled so
// that ssh's token expansion leaves the path as it is. A path ssh cannot be given safely is
// left out.
std::optional<std::string> ssh_path_word(const std::string& path) {
    std::string out = "\"";
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F) return std::nullopt;
        if (c == '"' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += static_cast<char>(c);
    }
    out += '"';
    return out;
}

}  // namespace

void set_console_known_hosts_file(std::filesystem::path path) {
    std::lock_guard lock(g_mutex);
    if (path.empty()) {
        g_console_file.reset();
    } else {
        g_console_file = std::move(path);
    }
}

std::optional<std::filesystem::path> console_known_hosts_file() {
    std::lock_guard lock(g_mutex);
    return g_console_file;
}

std::optional<std::string> user_known_hosts_file() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/') return std::nullopt;
    return (std::filesystem::path(home) / ".ssh" / "known_hosts").string();
}

std::vector<std::string> host_key_options() {
    std::string files;
    auto append = [&files](const std::string& path) {
        if (auto word = ssh_path_word(path)) {
            if (!files.empty()) files += ' ';
            files += *word;
        }
    };
    if (auto console = console_known_hosts_file()) append(console->string());
    if (auto user = user_known_hosts_file()) append(*user);
    // With no file to read, ssh still gets one that lists nothing (never its own default).
    if (files.empty()) files = "/dev/null";
    return {
        "-o", "StrictHostKeyChecking=yes",
        "-o", "UserKnownHostsFile=" + files,
        // The system-wide list is not one the user trusted through the console.
        "-o", "GlobalKnownHostsFile=/dev/null",
        // Neither learning new keys from the server nor recording its address: ssh writes
        // no known-hosts file at all.
        "-o", "UpdateHostKeys=no",
        "-o", "CheckHostIP=no",
        "-o", "HashKnownHosts=no",
    };
}

std::optional<std::string> host_key_refusal(const ServerConfig& server, int exit_code,
                                            std::string_view stderr_text) {
    if (exit_code != 255) return std::nullopt;
    const std::string where = server.host + ":" + std::to_string(server.port);
    if (stderr_text.find("REMOTE HOST IDENTIFICATION HAS CHANGED") != std::string_view::npos) {
        // ssh's refusal does not say which file listed the old key; a line of the user's own
        // ~/.ssh/known_hosts is theirs to remove, never the console's.
        return std::string(kHostKeyChangedPrefix) + ": the server " + where +
               " presents another key than the one trusted. Only if you know why it changed, "
               "open the server's Edit dialog, run the connection test and remove the old key "
               "there, then trust the new one. A key listed in your own ~/.ssh/known_hosts is "
               "removed there: ssh-keygen -R \"" +
               KnownHostsFile::host_pattern(server.host, server.port) + "\"";
    }
    if (stderr_text.find("Host key verification failed") != std::string_view::npos) {
        return std::string(kHostKeyUntrustedPrefix) + ": the key of " + where +
               " has not been trusted yet. Open the server's Edit dialog and run the connection "
               "test to review and trust it.";
    }
    return std::nullopt;
}

}  // namespace vc
