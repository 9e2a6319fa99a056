#pragma once
// Trimming of white space as Unicode defines it (the White_Space property), on UTF-8 text.
// Works on bytes: every White_Space character has one fixed UTF-8 form, so no decoding is needed
// and text that is not valid UTF-8 is trimmed only of the white space around it.
#include <string_view>

namespace vc {

// Length of the White_Space character that `text` starts with, or 0.
std::size_t unicode_space_prefix(std::string_view text);
// Length of the White_Space character that `text` ends with, or 0.
std::size_t unicode_space_suffix(std::string_view text);

std::string_view trim_unicode_space(std::string_view text);

}  // namespace vc
