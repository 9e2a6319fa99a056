/*
 * Measures and strips Unicode white space at the ends of UTF-8 text by comparing whole encoded
 * characters, without decoding. Trimming repeats the one-character measurements, first at the
 * front and then at the back, until they return 0.
 */
#include "util/unicode_space.hpp"

#include <array>

namespace vc {

namespace {

// U+0009..U+000D and U+0020 are single bytes; these are the others.
constexpr std::array<std::string_view, 19> kMultiByteSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

std::size_t unicode_space_prefix(std::string_view text) {
    if (text.empty()) return 0;
    if (is_ascii_space(text.front())) return 1;
    for (std::string_view s : kMultiByteSpaces) {
        if (text.starts_with(s)) return s.size();
    }
    return 0;
}

std::size_t unicode_space_suffix(std::string_view text) {
    if (text.empty()) return 0;
    if (is_ascii_space(text.back())) return 1;
    for (std::string_view s : kMultiByteSpaces) {
        // The whole encoding has to match: "à" (C3 A0) shares its last byte with U+00A0 (C2 A0)
        // and is kept.
        if (text.ends_with(s)) return s.size();
    }
    return 0;
}

std::string_view trim_unicode_space(std::string_view text) {
    while (std::size_t n = unicode_space_prefix(text)) text.remove_prefix(n);
    while (std::size_t n = unicode_space_suffix(text)) text.remove_suffix(n);
    return text;
}

}  // namespace vc
