#pragma once
// Reading helpers shared by the remote output parsers: lines, white-space tokens and the strict
// number forms the remote tools print. None of them allocates.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vc::collector {

// Blank, tab, line feed, vertical tab, form feed and carriage return: all the remote tools print.
constexpr bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim_spaces(std::string_view text);

// Walks a text line by line: split at each LF, a CR just before it dropped, a last line without
// LF still counted, an empty text without lines.
class LineReader {
public:
    explicit LineReader(std::string_view text) : rest_(text) {}
    bool next(std::string_view& line);

private:
    std::string_view rest_;
    bool done_ = false;
};

// Walks the white-space separated tokens of a text; tokens are never empty.
class TokenReader {
public:
    explicit TokenReader(std::string_view text) : rest_(text) {}
    bool next(std::string_view& token);
    // The rest of the text after the last token handed out, without leading white space.
    std::string_view rest() const { return trim_spaces(rest_); }

private:
    std::string_view rest_;
};

// An optional "+", then one or more ASCII digits and nothing else, fitting the width.
std::optional<std::uint8_t> parse_u8(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);
// As above, with "-" allowed as the sign too.
std::optional<std::int64_t> parse_i64(std::string_view text);
// An optional sign, then digits with an optional point and fraction and an optional exponent
// (at least one digit in the mantissa), or inf, infinity, nan in any letter case; rounded to the
// nearest f32, overflowing to infinity and underflowing to zero.
std::optional<float> parse_f32(std::string_view text);

// KiB to bytes, held at the largest u64 rather than wrapping for a count no kernel prints.
constexpr std::uint64_t kib_to_bytes(std::uint64_t kib) {
    constexpr std::uint64_t limit = UINT64_MAX / 1024;
    return kib > limit ? UINT64_MAX : kib * 1024;
}

}  // namespace vc::collector
