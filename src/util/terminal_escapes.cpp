#include "util/terminal_escapes.hpp"

namespace vc {
namespace {

constexpr char kEsc = '\x1b';

bool in_range(char c, unsigned lo, unsigned hi) {
    const auto u = static_cast<unsigned char>(c);
    return u >= lo && u <= hi;
}

// ESC "[": parameter bytes, intermediate bytes, one final byte. Returns the index after the
// sequence; a byte that is no final byte (a control, a non-ASCII byte) is not swallowed.
std::size_t skip_csi(std::string_view t, std::size_t i) {
    while (i < t.size() && in_range(t[i], 0x30, 0x3F)) ++i;
    while (i < t.size() && in_range(t[i], 0x20, 0x2F)) ++i;
    if (i < t.size() && in_range(t[i], 0x40, 0x7E)) ++i;
    return i;
}

// OSC, DCS and the like: a payload up to BEL or ESC backslash. Their payloads never hold a
// line end, so an unterminated one stops there instead of eating the rest of the output.
std::size_t skip_string(std::string_view t, std::size_t i) {
    while (i < t.size()) {
        if (t[i] == '\a') return i + 1;
        if (t[i] == '\n') return i;
        if (t[i] == kEsc) return (i + 1 < t.size() && t[i + 1] == '\\') ? i + 2 : i;
        ++i;
    }
    return i;
}

}  // namespace

std::string strip_terminal_escapes(std::string_view text) {
    if (text.find(kEsc) == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t esc = text.find(kEsc, i);
        if (esc == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, esc - i));
        i = esc + 1;
        if (i == text.size()) break;
        const char kind = text[i];
        if (kind == '[') {
            i = skip_csi(text, i + 1);
        } else if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
            i = skip_string(text, i + 1);
        } else if (in_range(kind, 0x20, 0x2F)) {
            // ESC, intermediates, one final byte (ESC "(B" and friends).
            while (i < text.size() && in_range(text[i], 0x20, 0x2F)) ++i;
            if (i < text.size() && in_range(text[i], 0x30, 0x7E)) ++i;
        } else if (in_range(kind, 0x30, 0x7E)) {
            ++i;  // a two-byte sequence such as ESC "=" or ESC "M"
        }
        // Anything else after ESC (a control, a non-ASCII byte) is text: only the ESC goes.
    }
    return out;
}

}  // namespace vc
