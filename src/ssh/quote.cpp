/*
 * Prepares text for a remote POSIX shell command line by quoting a word and rejecting embedded
 * NULs.
 */
#include "ssh/quote.hpp"

namespace vc {

std::string shell_quote(std::string_view word) {
    std::string out;
    out.reserve(word.size() + 2);
    out.push_back('\'');
    for (char c : word) {
        if (c == '\'') {
            // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
            out.append("'\\''");
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

Result<void> check_no_nul(std::string_view text, std::string_view what) {
    if (text.find('\0') == std::string_view::npos) return {};
    return make_error(std::string(what) + " contains a NUL character");
}

}  // namespace vc
