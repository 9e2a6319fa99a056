#pragma once
// Unicode lower case of UTF-8 text: full case mapping, the same for every locale (a Turkish
// locale must not turn "FAILED" into "faıled").
#include <string>
#include <string_view>

namespace vc {

// `text` is expected to be valid UTF-8, as every text is that crossed the IPC boundary or went
// through utf8::decode_lossy.
std::string to_lower_unicode(std::string_view text);

}  // namespace vc
