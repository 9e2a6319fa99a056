/*
 * Builds the ssh options for logging in with a saved secret and words the error for an expired
 * password. The error needs a missing runner status first, then either the caller's flag or a
 * known notice in standard error. Neither function keeps state between calls.
 */
#include "ssh/login.hpp"

#include <array>

namespace vc {

std::vector<std::string> saved_secret_login_options(AuthType auth_type) {
    // Only Password selects the password method; a further AuthType value would get publickey
    // unless handled here.
    const char* method = auth_type == AuthType::Password ? "PreferredAuthentications=password"
                                                         : "PreferredAuthentications=publickey";
    return {"-o", "NumberOfPasswordPrompts=1", "-o", method};
}

std::optional<std::string> expired_password_refusal(const ServerConfig& server,
                                                    const Unframed& framed,
                                                    bool asked_password_change) {
    if (framed.status) return std::nullopt;
    // Without the runner's begin mark this is all of ssh's standard error.
    const std::string_view ssh_stderr = framed.err;
    // sshd's own words (session.c), with or without PAM; pam_unix's notice where PAM asks.
    static constexpr std::array<std::string_view, 3> kNotices = {
        "Your password has expired",
        "Password change required but no TTY available",
        "You are required to change your password immediately",
    };
    bool expired = asked_password_change;
    for (std::string_view notice : kNotices) {
        // Searched for anywhere in the text, because a notice can sit inside a longer line, as in
        // "WARNING: Your password has expired."
        if (ssh_stderr.find(notice) != std::string_view::npos) expired = true;
    }
    if (!expired) return std::nullopt;
    return std::string(kPasswordExpiredPrefix) + ": the password of " + server.username + " on " +
           server.host + ":" + std::to_string(server.port) +
           " has expired and must be changed on the server. Log in to the server in a terminal, "
           "set a new password when asked, then save the new password for this server.";
}

}  // namespace vc
