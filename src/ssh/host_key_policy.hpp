#pragma once
// How every ssh the console starts checks the server's host key: strictly, against the keys
// the user trusted (the console's own known-hosts file, then the user's ~/.ssh/known_hosts),
// and without ever writing a file. A host that neither file lists is refused before any
// authentication.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/records.hpp"

namespace vc {

// Where the console keeps the host keys it trusted (set by start-up, before any ssh runs).
// Unset (or set to an empty path): only the user's own file is consulted.
void set_console_known_hosts_file(std::filesystem::path path);
std::optional<std::filesystem::path> console_known_hosts_file();

// $HOME/.ssh/known_hosts, from HOME and never from the account database (ssh itself would
// take the passwd entry's home); nothing when HOME is unset, empty or not absolute.
std::optional<std::string> user_known_hosts_file();

// The "-o" option pairs of every ssh command line.
std::vector<std::string> host_key_options();

// The error a command answers when ssh refused the host key (exit status 255 and one of ssh's
// host key messages on standard error); nothing otherwise.
inline constexpr std::string_view kHostKeyUntrustedPrefix = "Host key not trusted";
inline constexpr std::string_view kHostKeyChangedPrefix = "Host key changed";
std::optional<std::string> host_key_refusal(const ServerConfig& server, int exit_code,
                                            std::string_view stderr_text);

}  // namespace vc
