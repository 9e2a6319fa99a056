/*
 * Cuts remote listing text into lines and a line into columns, and puts trailing columns back
 * together. The splitter measures the white space at each byte offset and slices out what lies
 * between the runs. Its columns are views into the line, so that buffer must outlive them, while
 * joining copies into a new string.
 */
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
            // Skip the character's full byte length: stepping one byte into U+3000 would let its
            // continuation bytes open a false column.
            i += space;
        } else {
            if (start == std::string_view::npos) start = i;
            ++i;
        }
    }
    // The end of the line closes an open column: in "a  bc", "bc" starts at 3 and is added here.
    if (start != std::string_view::npos) columns.push_back(line.substr(start));
    return columns;
}

// The original spacing is lost: "x  y" comes back as "x y".
std::string join_columns(const std::vector<std::string_view>& columns, std::size_t first) {
    std::string out;
    for (std::size_t i = first; i < columns.size(); ++i) {
        if (i > first) out.push_back(' ');
        out.append(columns[i]);
    }
    return out;
}

}  // namespace vc::commands
