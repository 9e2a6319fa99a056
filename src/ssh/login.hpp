#pragma once
// How every ssh the console starts uses a saved secret: one try per connection, with the method
// the server record names, so a wrong or stale secret costs one failed login per connection
// (fail2ban and pam_faillock count them) instead of ssh's three prompts per method. And what a
// login the server let through only to demand a new password says.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/records.hpp"
#include "ssh/launch.hpp"

namespace vc {

// The "-o" pairs for a connection that answers its prompts with a saved secret: one password
// prompt (a key's passphrase prompt likewise), and only the record's method: "password" for
// password servers, "publickey" for key and agent servers.
std::vector<std::string> saved_secret_login_options(AuthType auth_type);

// The error of a call whose runner never started because the password has expired: sshd let
// the login through only to run its notice ("WARNING: Your password has expired.", "Password
// change required but no TTY available.") instead of the command, or the server asked for a new
// password (`asked_password_change`, as the call's askpass saw and declined it). Nothing for a
// call whose runner started: what it printed is the command's own.
std::optional<std::string> expired_password_refusal(const ServerConfig& server,
                                                    const Unframed& framed,
                                                    bool asked_password_change);

inline constexpr std::string_view kPasswordExpiredPrefix = "Password expired";

}  // namespace vc
