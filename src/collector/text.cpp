/*
 * Cuts remote output into lines and tokens and turns tokens into numbers. The readers hand out
 * views into the caller's text, so that text must outlive them and what they return. The integer
 * parsers strip a sign where one is allowed and share one digit routine, which refuses anything
 * that is not a digit. The float parser checks the form first and leaves the rounding to
 * from_chars. A number that does not parse comes back as an empty optional, never as zero.
 */
#include "collector/text.hpp"

#include <charconv>
#include <limits>
#include <system_error>

namespace vc::collector {

// Moves two indexes inwards and copies nothing: "  ab " gives begin 2 and end 4. The end > begin
// test stops the second loop on a text of blanks alone, which yields an empty view.
std::string_view trim_spaces(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && is_space(text[begin])) ++begin;
    std::size_t end = text.size();
    while (end > begin && is_space(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool LineReader::next(std::string_view& line) {
    // A text that ends in LF leaves nothing behind it, so no extra empty line follows; an empty
    // line in the middle is still handed out.
    if (done_ || rest_.empty()) {
        done_ = true;
        return false;
    }
    std::size_t lf = rest_.find('\n');
    if (lf == std::string_view::npos) {
        // The CR is dropped just in the branch that found an LF, so a last line "b\r" without LF
        // keeps its CR.
        line = rest_;
        rest_ = {};
        done_ = true;
    } else {
        line = rest_.substr(0, lf);
        rest_.remove_prefix(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    return true;
}

bool TokenReader::next(std::string_view& token) {
    std::size_t begin = 0;
    while (begin < rest_.size() && is_space(rest_[begin])) ++begin;
    if (begin == rest_.size()) {
        rest_ = {};
        return false;
    }
    std::size_t end = begin;
    while (end < rest_.size() && !is_space(rest_[end])) ++end;
    token = rest_.substr(begin, end - begin);
    // Removes the text up to the token's end but not the blank after it, which the next call or
    // rest() skips. For "12 ls -l" the first token is "12", " ls -l" remains, and rest() gives "ls
    // -l" whole.
    rest_.remove_prefix(end);
    return true;
}

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Expects the sign to be gone already, so a second one, as in "+-5", fails the digit check. The
// signed branch is written by hand to reach the lowest value; the unsigned one lets from_chars
// judge the range, which refuses "256" for a u8.
template <class T>
std::optional<T> parse_digits(std::string_view digits, bool negative) {
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
    }
    if constexpr (std::numeric_limits<T>::is_signed) {
        // Accumulate negatively so the most negative value fits.
        T value = 0;
        for (char c : digits) {
            T d = static_cast<T>(c - '0');
            // Tests before multiplying, because signed overflow is undefined. For i64 with value
            // -922337203685477580, a next digit 8 gives the limit -922337203685477580 and passes,
            // landing exactly on the minimum; a 9 gives the limit -922337203685477579 and is
            // refused.
            if (value < (std::numeric_limits<T>::min() + d) / 10) return std::nullopt;
            value = static_cast<T>(value * 10 - d);
        }
        if (!negative) {
            // The minimum has no positive counterpart, so 9223372036854775808 without a minus is
            // out of range.
            if (value == std::numeric_limits<T>::min()) return std::nullopt;
            value = static_cast<T>(-value);
        }
        return value;
    } else {
        T value = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc{} || ptr != digits.data() + digits.size()) return std::nullopt;
        return value;
    }
}

template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
    // A minus is left in place and fails as a non-digit, so even "-0" is refused; a lone "+"
    // becomes empty and is refused too.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return parse_digits<T>(text, false);
}

// Folds just the first argument, so the second must be given in lower case.
bool equals_ignore_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Rough decimal magnitude of a well-formed mantissa/exponent, used only to tell overflow from
// underflow when the exact conversion reports the value out of range.
bool magnitude_is_large(std::string_view text) {
    std::size_t e = text.find_first_of("eE");
    std::string_view mantissa = text.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view exp = text.substr(e + 1);
        bool neg = false;
        if (!exp.empty() && (exp.front() == '+' || exp.front() == '-')) {
            neg = exp.front() == '-';
            exp.remove_prefix(1);
        }
        for (char c : exp) {
            // Stops growing at a billion, so an exponent of any length cannot overflow the
            // counter.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (c - '0');
        }
        if (neg) exponent = -exponent;
    }
    // Position of the first significant digit relative to the point.
    long long position = 0;
    std::size_t point = mantissa.find('.');
    std::string_view int_part = mantissa.substr(0, point);
    std::size_t first = int_part.find_first_not_of('0');
    if (first != std::string_view::npos) {
        position = static_cast<long long>(int_part.size() - first);
    } else if (point != std::string_view::npos) {
        std::string_view frac = mantissa.substr(point + 1);
        std::size_t nz = frac.find_first_not_of('0');
        if (nz == std::string_view::npos) return false;  // zero
        // Counts the zeros after the point: "0.001" gives -2, while "123.4" gives 3 in the branch
        // above.
        position = -static_cast<long long>(nz);
    }
    // "1e39" gives 1 + 39 = 40, so large; "0.001e-50" gives -2 - 50 = -52, so small.
    return position + exponent > 0;
}

}  // namespace

std::optional<std::uint8_t> parse_u8(std::string_view text) {
    return parse_unsigned<std::uint8_t>(text);
}
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    return parse_unsigned<std::uint32_t>(text);
}
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    return parse_unsigned<std::uint64_t>(text);
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    return parse_digits<std::int64_t>(text, negative);
}

std::optional<float> parse_f32(std::string_view text) {
    // The sign is taken off first and put back at the end, so it also holds for infinity and zero:
    // "-1e39" becomes minus infinity.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    float value = 0;
    if (equals_ignore_case(text, "inf") || equals_ignore_case(text, "infinity")) {
        value = std::numeric_limits<float>::infinity();
    } else if (equals_ignore_case(text, "nan")) {
        value = std::numeric_limits<float>::quiet_NaN();
    } else {
        // Check the grammar ourselves: from_chars also takes forms like "nan(...)" or hex.
        std::size_t i = 0;
        // Counts digits on both sides of the point together, so "5." and ".5" pass while "." alone
        // does not.
        std::size_t mantissa_digits = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
        if (i < text.size() && text[i] == '.') {
            ++i;
            while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
        }
        if (mantissa_digits == 0) return std::nullopt;
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            ++i;
            if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
            std::size_t exp_digits = 0;
            while (i < text.size() && is_digit(text[i])) ++i, ++exp_digits;
            if (exp_digits == 0) return std::nullopt;
        }
        // Anything left over, such as the "%" of "1.5%", refuses the whole text.
        if (i != text.size()) return std::nullopt;
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                         std::chars_format::general);
        // from_chars reports too large and too small with the same code and leaves value
        // unchanged, so the text itself has to tell which it was.
        if (ec == std::errc::result_out_of_range) {
            value = magnitude_is_large(text) ? std::numeric_limits<float>::infinity() : 0.0f;
        } else if (ec != std::errc{} || ptr != text.data() + text.size()) {
            return std::nullopt;
        }
    }
    return negative ? -value : value;
}

}  // namespace vc::collector
