#pragma once
// sudo on an account where it asks for a password: the console has no terminal to type it in
// (password sudo is not supported), so sudo refuses with two lines of its own, once per sudo the
// command tried. That is said once, in words that name what is needed.
#include <optional>
#include <string>
#include <string_view>

namespace vc::commands {

// `text` (an error output) holds sudo's refusal for want of a password.
bool sudo_asked_for_password(std::string_view text);

// With sudo_asked_for_password(text): the rest of the text (what the attempts without sudo
// said), then, where that was a refusal for want of rights or nothing at all, once that the
// action needs password-less sudo for `user`. Nothing otherwise.
std::optional<std::string> sudo_password_reason(std::string_view text, std::string_view user);

}  // namespace vc::commands
