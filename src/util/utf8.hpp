#pragma once
// The one UTF-8 decoder of the backend. Remote output is arbitrary bytes; everything that
// reaches the page must be valid UTF-8, so each invalid sequence becomes U+FFFD using the
// "maximal subpart" rule (the same one browsers apply), and everything valid passes unchanged.
#include <string>
#include <string_view>

namespace vc::utf8 {

// Whole input at once: an incomplete sequence at the end is replaced too.
std::string decode_lossy(std::string_view bytes);

// True when the bytes are valid UTF-8 as they are.
bool is_valid(std::string_view bytes);

// True when the text holds a control character: C0 (U+0000..U+001F), DEL, or C1
// (U+0080..U+009F, as UTF-8), any of which a terminal may act on.
bool has_control_character(std::string_view text);

// True when the text holds a character that draws nothing or turns the direction of what
// follows (zero-width spaces and joiners, direction marks, embeddings, overrides and isolates,
// the word joiner and its kin, the byte order mark, the soft hyphen): with them one host name
// can be made to look like another.
bool has_invisible_character(std::string_view text);

// For output that arrives in chunks (a terminal stream): a character split across two
// chunks is held back and completed by the next chunk instead of becoming U+FFFD.
class StreamDecoder {
public:
    // Decoded text of everything that is complete so far.
    std::string feed(std::string_view chunk);
    // End of stream: whatever is still held back is replaced.
    std::string finish();
    bool has_pending() const noexcept { return !pending_.empty(); }

private:
    std::string pending_;  // at most 3 bytes: the valid start of one character
};

}  // namespace vc::utf8
