#pragma once
// The one quoting helper for values placed into a remote POSIX shell command.
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vc {

// `word` as exactly one word of a POSIX shell command line, every byte taken literally:
// single quotes around it, each single quote inside written as '\'' . The empty text gives ''.
std::string shell_quote(std::string_view word);

// Text bound for the remote shell must hold no NUL: the ssh command line is a C string, so
// the shell would see the command cut there (a syntax error, or an empty success).
// Error: "{what} contains a NUL character".
Result<void> check_no_nul(std::string_view text, std::string_view what);

}  // namespace vc
