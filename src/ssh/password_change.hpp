#pragma once
// The password change of an account on the server: the checks of its input, the remote script
// and the call that hands it both passwords.
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "protocol/records.hpp"
#include "secrets/secret_string.hpp"
#include "util/result.hpp"

namespace vc {

struct PasswordChange {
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
