#pragma once
// The one quoting helper for values placed into a remote POSIX shell command.
#include <string>
#include <string_view>

namespace vc {

// `word` as exactly one word of a POSIX shell command line, every byte taken literally:
// single quotes around it, each single quote inside written as '\'' . The empty text gives ''.
std::string shell_quote(std::string_view word);

}  // namespace vc
