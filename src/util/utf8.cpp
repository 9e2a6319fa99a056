/*
 * Turns arbitrary bytes into valid UTF-8 and scans text for unwanted characters. One routine,
 * decode_into, does the decoding: whole-input callers run it as final, while StreamDecoder::feed
 * runs it as not final and carries the unconsumed tail in pending_ to the next call. The validity
 * check compares the decoded copy with its input, and the search for invisible characters decodes
 * first so that its own scan can rely on well-formed sequences.
 */
#include "util/utf8.hpp"

#include <cstdint>

namespace vc::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Appends the decoded form of `in` to `out` and returns how many bytes were consumed.
// Unless `final`, a trailing sequence that is valid so far but cut off by the end of the
// input is left unconsumed so the caller can complete it with the next chunk.
std::size_t decode_into(std::string& out, std::string_view in, bool final) {
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    std::size_t plain = 0;  // start of the run of bytes copied verbatim
    auto flush = [&](std::size_t upto) { out.append(in.data() + plain, upto - plain); };
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int need = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b == 0xE0) {
            need = 2;
            // The narrowed bounds apply to the second byte: E0 80..9F would be an overlong form,
            // and ED A0..BF further down a surrogate.
            lo = 0xA0;
        } else if (b == 0xED) {
            need = 2;
            hi = 0x9F;
        } else if (b >= 0xE1 && b <= 0xEF) {
            need = 2;
        } else if (b == 0xF0) {
            need = 3;
            lo = 0x90;
        } else if (b >= 0xF1 && b <= 0xF3) {
            need = 3;
        } else if (b == 0xF4) {
            need = 3;
            // F4 90 and above would pass U+10FFFF, the last code point.
            hi = 0x8F;
        } else {
            flush(i);
            out.append(kReplacement);
            plain = ++i;
            continue;
        }
        std::size_t j = i + 1;
        int got = 0;
        while (got < need && j < n && s[j] >= lo && s[j] <= hi) {
            // From the third byte on, the full continuation range holds again.
            lo = 0x80;
            hi = 0xBF;
            ++j;
            ++got;
        }
        if (got == need) {
            i = j;  // a whole valid character: stays in the verbatim run
            continue;
        }
        flush(i);
        // The bytes before `i` are already flushed, so E2 82 at the end of a chunk stays with the
        // caller.
        if (j == n && !final) {
            return i;  // cut off by the end of the chunk, not invalid (yet)
        }
        out.append(kReplacement);
        // The byte that broke the sequence is looked at afresh: E2 82 41 gives one U+FFFD and then
        // "A".
        plain = i = j;
    }
    flush(n);
    return n;
}

}  // namespace

std::string decode_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    decode_into(out, bytes, true);
    return out;
}

bool is_valid(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    decode_into(out, bytes, true);
    // A U+FFFD already in the input is copied verbatim and so counts as valid.
    return out.size() == bytes.size() && out == bytes;
}

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

std::string StreamDecoder::feed(std::string_view chunk) {
    std::string out;
    if (pending_.empty()) {
        out.reserve(chunk.size());
        const std::size_t used = decode_into(out, chunk, false);
        pending_.assign(chunk.substr(used));
        return out;
    }
    // A copy, because pending_ is reassigned below from a view into the joined bytes.
    std::string joined = pending_;
    joined.append(chunk);
    out.reserve(joined.size());
    const std::size_t used = decode_into(out, joined, false);
    pending_.assign(std::string_view(joined).substr(used));
    return out;
}

std::string StreamDecoder::finish() {
    std::string out;
    decode_into(out, pending_, true);
    pending_.clear();
    return out;
}

bool has_invisible_character(std::string_view text) {
    struct Range {
        std::uint32_t first, last;
    };
    static constexpr Range kInvisible[] = {
        {0x00AD, 0x00AD}, {0x061C, 0x061C}, {0x180E, 0x180E}, {0x200B, 0x200F},
        {0x202A, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x2069}, {0xFEFF, 0xFEFF},
    };
    const std::string valid = decode_lossy(text);
    const auto* s = reinterpret_cast<const unsigned char*>(valid.data());
    for (std::size_t i = 0; i < valid.size();) {
        std::uint32_t cp = s[i];
        std::size_t len = 1;
        if (cp >= 0xF0) {
            cp &= 0x07;
            len = 4;
        } else if (cp >= 0xE0) {
            cp &= 0x0F;
            len = 3;
        } else if (cp >= 0xC0) {
            cp &= 0x1F;
            len = 2;
        }
        // Each continuation byte adds six bits: E2 80 8B gives 2, then 0x80, then 0x200B. `s[i +
        // k]` stays in bounds because the decoded text has no cut-off sequence.
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        i += len;
        for (const Range& r : kInvisible) {
            if (cp >= r.first && cp <= r.last) return true;
        }
    }
    return false;
}

}  // namespace vc::utf8
