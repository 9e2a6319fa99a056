/*
 * Appends JSON scalars, strings and object keys to the end of a caller's buffer, which is never
 * cleared. write_f32 and append_f64_message_form deal with zero and non-finite numbers first and
 * leave the rest to append_shortest, which arranges the digits from std::to_chars itself.
 * ObjectWriter only places braces, commas and keys; the caller must write one value after each
 * key.
 */
#include "protocol/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace vc::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Lays out the shortest round-trip digits of `v` (already known finite and nonzero): plain
// notation for decimal exponents plain_min..plain_max, scientific outside.
template <class F>
void append_shortest(std::string& out, F v, int plain_min, int plain_max, bool plus_exponent) {
    char buf[64];
    // Scientific form puts the digits and the exponent in fixed places, whatever the size of the
    // number.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    const char* end = res.ptr;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    char digits[40];
    int n = 0;
    while (p < end && *p != 'e') {
        if (*p != '.') digits[n++] = *p;
        ++p;
    }
    int exp = 0;
    // from_chars takes a minus but no plus, so `e+03` is read from after the plus and `e-04` from
    // the minus.
    if (p < end) std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exp);

    if (exp >= plain_min && exp <= plain_max) {
        // 1500 has digits 15 and exponent 3, so two zeros are added: 1500.0.
        if (exp >= n - 1) {
            out.append(digits, static_cast<std::size_t>(n));
            out.append(static_cast<std::size_t>(exp - n + 1), '0');
            out.append(".0");
        } else if (exp >= 0) {
            // 22.5 has digits 225 and exponent 1: two digits, the point, then the last one.
            out.append(digits, static_cast<std::size_t>(exp + 1));
            out.push_back('.');
            out.append(digits + exp + 1, static_cast<std::size_t>(n - exp - 1));
        } else {
            // 0.00015 has exponent -4, hence three zeros after the point.
            out.append("0.");
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out.append(digits, static_cast<std::size_t>(n));
        }
        return;
    }
    out.push_back(digits[0]);
    if (n > 1) {
        out.push_back('.');
        out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    out.push_back('e');
    if (exp < 0) {
        out.push_back('-');
    } else if (plus_exponent) {
        out.push_back('+');
    }
    // Written anew because to_chars pads the exponent to two digits: 1.5e-07 becomes 1.5e-7.
    write_u64(out, static_cast<std::uint64_t>(exp < 0 ? -exp : exp));
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t run = 0;  // start of the pending run of bytes copied unchanged
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up pass too, so multi-byte UTF-8 is copied as it is.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\r':
                out.append("\\r");
                break;
            default:
                out.append("\\u00");
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
    }
    // Text after the last escape is still pending and would be lost without this.
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

void write_bool(std::string& out, bool v) {
    out.append(v ? "true" : "false");
}

void write_u64(std::string& out, std::uint64_t v) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

void write_i64(std::string& out, std::int64_t v) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

void write_f32(std::string& out, float v) {
    if (!std::isfinite(v)) {
        write_null(out);
    } else if (v == 0.0f) {
        out.append(std::signbit(v) ? "-0.0" : "0.0");
    } else {
        // 1e12 is written as 1000000000000.0 and 1e13 as 1e+13.
        append_shortest(out, v, -6, 12, true);
    }
}

void append_f64_message_form(std::string& out, double v) {
    if (std::isnan(v)) {
        out.append("NaN");
    } else if (std::isinf(v)) {
        out.append(v < 0 ? "-inf" : "inf");
    } else if (v == 0.0) {
        out.append(std::signbit(v) ? "-0.0" : "0.0");
    } else {
        append_shortest(out, v, -5, 15, false);
    }
}

void write_time(std::string& out, const Timestamp& t) {
    out.push_back('"');
    append_rfc3339(out, t, "Z");
    out.push_back('"');
}

void write_null(std::string& out) {
    out.append("null");
}

// The comma goes in front of each key but the first, so end() has none to remove.
void ObjectWriter::key(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    write_string(out_, name);
    out_.push_back(':');
}

}  // namespace vc::json
