#include "app/commands/columns.hpp"

#include <string>

#include "collector/text.hpp"
#include "util/unicode_space.hpp"

namespace vc::commands {
namespace {

// Most bytes are plain ASCII letters: only the lead bytes of multi-byte white space
// (U+0085 and U+00A0: C2, U+1680: E1, U+2000..U+205F: E2, U+3000: E3) need the full test.
std::size_t space_at(std::string_view line, std::size_t i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x80) return collector::is_space(line[i]) ? 1 : 0;
    if (c != 0xC2 && c != 0xE1 && c != 0xE2 && c != 0xE3) return 0;
    return unicode_space_prefix(line.substr(i));
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    collector::LineReader reader(text);
    std::string_view line;
    while (reader.next(line)) lines.push_back(line);
    return lines;
}

std::vector<std::string_view> split_columns(std::string_view line) {
    std::vector<std::string_view> columns;
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < line.size()) {
        const std::size_t space = space_at(line, i);
        if (space > 0) {
            if (start != std::string_view::npos) {
                columns.push_back(line.substr(start, i - start));
                start = std::string_view::npos;
            }
            i += space;
        } else {
            if (start == std::string_view::npos) start = i;
            ++i;
        }
    }
    if (start != std::string_view::npos) columns.push_back(line.substr(start));
    return columns;
}

std::string strip_terminal_escapes(std::string_view text) {
    constexpr char kEsc = '\x1b';
    if (text.find(kEsc) == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != kEsc || i + 1 == text.size()) {
            out.push_back(text[i++]);
            continue;
        }
        const char kind = text[i + 1];
        i += 2;
        if (kind == '[') {
            // Parameters and intermediates, then one final byte.
            while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 &&
                   static_cast<unsigned char>(text[i]) <= 0x3F) {
                ++i;
            }
            if (i < text.size()) ++i;
        } else if (kind == ']') {
            // Up to BEL or ESC backslash.
            while (i < text.size() && text[i] != '\a' &&
                   !(text[i] == kEsc && i + 1 < text.size() && text[i + 1] == '\\')) {
                ++i;
            }
            if (i < text.size()) i += text[i] == '\a' ? 1 : 2;
        }
        // Any other two-byte sequence is dropped as it stands.
    }
    return out;
}

std::string join_columns(const std::vector<std::string_view>& columns, std::size_t first) {
    std::string out;
    for (std::size_t i = first; i < columns.size(); ++i) {
        if (i > first) out.push_back(' ');
        out.append(columns[i]);
    }
    return out;
}

}  // namespace vc::commands
