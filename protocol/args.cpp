/*
 * Turns the JSON arguments of a request into typed values and words the error for a value that
 * does not fit. parse_request builds the tree through RequestBuilder, which keeps an oversized
 * integer literal as a binary value with a marker subtype; read_integer and describe look for that
 * marker, so they must all agree on it. A value of the wrong kind or range is reported through
 * invalid_type or invalid_value, and wrap_error then names the command and the argument.
 */
#include "protocol/args.hpp"

#include <limits>

#include "protocol/json_writer.hpp"

namespace vc::args {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The binary subtype that marks an integer literal too large for 64 bits (see parse_request).
// JSON text never yields binary values otherwise.
constexpr std::uint8_t kWideIntegerSubtype = 0x69;

bool is_wide_integer(const Json& v) {
    return v.is_binary() && v.get_binary().has_subtype() &&
           v.get_binary().subtype() == kWideIntegerSubtype;
}

// An optional minus and digits only: no fraction, no exponent.
bool is_integer_literal(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    // Catches both an empty text and a lone minus, which the loop below would pass as integers.
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

// Looks at the form only, not the size: "12" would be marked as well, so callers pass just
// literals that did not fit 64 bits. "18446744073709551616" becomes its 20 characters as bytes,
// while "1e3" and "2.0" give nothing.
std::optional<Json::binary_t> wide_integer_digits(std::string_view text) {
    if (!is_integer_literal(text)) return std::nullopt;
    return Json::binary_t(std::vector<std::uint8_t>(text.begin(), text.end()), kWideIntegerSubtype);
}

namespace {

// The parser's own tree builder, except that an integer literal it could only read as a
// floating point number (it does not fit 64 bits) is kept as its digits.
class RequestBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;
    using Base::Base;

    // Hides the base method, which is not virtual: it gets called because sax_parse is a template
    // over the handler's type, so the builder must be passed as a RequestBuilder. `text` is the
    // literal as it was written.
    bool number_float(number_float_t value, const string_t& text) {
        if (auto digits = wide_integer_digits(text)) return Base::binary(*digits);
        return Base::number_float(value, text);
    }
};

void append_hex_escape(std::string& out, std::uint32_t cp) {
    out.append("\\u{");
    char buf[8];
    int n = 0;
    do {
        buf[n++] = kHex[cp & 0xF];
        cp >>= 4;
    } while (cp != 0);
    while (n > 0) out.push_back(buf[--n]);
    out.push_back('}');
}

// Decodes one UTF-8 character at `i`; invalid bytes come back as U+FFFD, one byte long.
std::uint32_t decode_utf8(std::string_view s, std::size_t& i) {
    // `i` must be below s.size(), as this read is unchecked. Every path moves `i` on by at least
    // one byte, which the loop in append_debug_quoted relies on to end.
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = b0 < 0x80           ? 1
              : (b0 >> 5) == 0x6  ? 2
              : (b0 >> 4) == 0xE  ? 3
              : (b0 >> 3) == 0x1E ? 4
                                  : 0;
    if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    // The mask keeps the payload bits of the first byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and
    // 4. E2 82 AC starts with 0x2, grows to 0x82 and ends as 0x20AC.
    std::uint32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            // Skips only the first byte, so the byte that broke the sequence is decoded afresh: C3
            // 41 gives U+FFFD and then `A`.
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += static_cast<std::size_t>(len);
    return cp;
}

// Characters a debug printer shows as \u{...}: controls, invisible format characters and
// marks that would combine with the quote before them.
bool shown_escaped(std::uint32_t cp) {
    struct Range {
        std::uint32_t first, last;
    };
    static constexpr Range kRanges[] = {
        {0x00, 0x1F},     {0x7F, 0x9F},       {0xAD, 0xAD},       {0x300, 0x36F},
        {0x483, 0x489},   {0x591, 0x5BD},     {0x600, 0x605},     {0x61C, 0x61C},
        {0x6DD, 0x6DD},   {0x70F, 0x70F},     {0x180E, 0x180E},   {0x1AB0, 0x1AFF},
        {0x1DC0, 0x1DFF}, {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},
        {0x20D0, 0x20F0}, {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},
        {0xFFF9, 0xFFFB}, {0xE0000, 0xE007F}, {0xE0100, 0xE01EF},
    };
    for (const Range& r : kRanges) {
        if (cp >= r.first && cp <= r.last) return true;
    }
    return false;
}

// Texts are quoted in messages the way a debug printer shows them: escapes for quotes,
// backslashes and control characters, everything printable as itself.
void append_debug_quoted(std::string& out, std::string_view s) {
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t start = i;
        const std::uint32_t cp = decode_utf8(s, i);
        // These must be taken before shown_escaped, whose ranges also hold NUL, tab, CR and LF.
        // The loop has no step of its own, since decode_utf8 has already moved `i`.
        switch (cp) {
            case 0:
                out.append("\\0");
                continue;
            case '\t':
                out.append("\\t");
                continue;
            case '\r':
                out.append("\\r");
                continue;
            case '\n':
                out.append("\\n");
                continue;
            case '"':
                out.append("\\\"");
                continue;
            case '\\':
                out.append("\\\\");
                continue;
            default:
                break;
        }
        if (shown_escaped(cp)) {
            append_hex_escape(out, cp);
        } else {
            out.append(s.substr(start, i - start));
        }
    }
    out.push_back('"');
}

// Separates a number out of range (invalid value) from something that is no integer (invalid
// type). For a u16, 70000 gives "invalid value: integer `70000`, expected u16", while 5.0 gives
// "invalid type: floating point `5.0`, expected u16". `out` is written only on success.
template <class I>
Result<void> read_integer(const Json& v, I& out, std::string_view name) {
    // A wide integer is stored as binary, so without this test it would end up as an invalid type.
    if (is_wide_integer(v)) return make_error(invalid_value(v, name));
    // Must come before is_number_integer, which is true for unsigned numbers too; read as int64, a
    // value above its maximum would turn negative.
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
            return make_error(invalid_value(v, name));
        }
        out = static_cast<I>(n);
        return {};
    }
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if constexpr (std::is_signed_v<I>) {
            if (n < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
                n > static_cast<std::int64_t>(std::numeric_limits<I>::max())) {
                return make_error(invalid_value(v, name));
            }
        } else {
            // The sign is tested first: cast to unsigned, -1 becomes 2^64-1, which the upper bound
            // of a u64 would let through.
            if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<I>::max()) {
                return make_error(invalid_value(v, name));
            }
        }
        out = static_cast<I>(n);
        return {};
    }
    return make_error(invalid_type(v, name));
}

}  // namespace

std::string describe(const Json& v) {
    std::string out;
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            out = "null";
            break;
        case Json::value_t::boolean:
            out = v.get<bool>() ? "boolean `true`" : "boolean `false`";
            break;
        case Json::value_t::number_unsigned:
            out = "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
            break;
        case Json::value_t::number_integer:
            out = "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
            break;
        case Json::value_t::number_float:
            out = "floating point `";
            json::append_f64_message_form(out, v.get<double>());
            out.push_back('`');
            break;
        case Json::value_t::string:
            out = "string ";
            append_debug_quoted(out, v.get_ref<const std::string&>());
            break;
        case Json::value_t::binary:
            if (is_wide_integer(v)) {
                const auto& digits = v.get_binary();
                out = "integer `";
                out.append(digits.begin(), digits.end());
                out.push_back('`');
                break;
            }
            out = "sequence";
            break;
        case Json::value_t::array:
            out = "sequence";
            break;
        case Json::value_t::object:
            out = "map";
            break;
    }
    return out;
}

std::string invalid_type(const Json& v, std::string_view what) {
    return "invalid type: " + describe(v) + ", expected " + std::string(what);
}

std::string invalid_value(const Json& v, std::string_view what) {
    return "invalid value: " + describe(v) + ", expected " + std::string(what);
}

Result<void> read_into(const Json& v, std::string& out) {
    if (!v.is_string()) return make_error(invalid_type(v, "a string"));
    out = v.get_ref<const std::string&>();
    return {};
}

Result<void> read_into(const Json& v, SecretString& out) {
    if (!v.is_string()) return make_error(invalid_type(v, "a string"));
    out = SecretString(v.get_ref<const std::string&>());
    return {};
}

Result<void> read_into(const Json& v, bool& out) {
    if (!v.is_boolean()) return make_error(invalid_type(v, "a boolean"));
    out = v.get<bool>();
    return {};
}

Result<void> read_into(const Json& v, std::uint16_t& out) {
    return read_integer(v, out, "u16");
}
Result<void> read_into(const Json& v, std::uint32_t& out) {
    return read_integer(v, out, "u32");
}
Result<void> read_into(const Json& v, std::uint64_t& out) {
    return read_integer(v, out, "u64");
}
Result<void> read_into(const Json& v, std::int32_t& out) {
    return read_integer(v, out, "i32");
}
Result<void> read_into(const Json& v, std::int64_t& out) {
    return read_integer(v, out, "i64");
}

Result<void> read_into(const Json& v, Timestamp& out) {
    if (!v.is_string()) {
        return make_error(invalid_type(v, "an RFC 3339 formatted date and time string"));
    }
    auto t = parse_rfc3339(v.get_ref<const std::string&>());
    // A string that does not parse as a time keeps the parser's own error, without the
    // invalid_value wording.
    if (!t) return std::move(t).error();
    out = *t;
    return {};
}

Json parse_request(std::string_view text) {
    Json root;
    // `false` makes the builder record an error instead of throwing, hence the is_errored test
    // below.
    RequestBuilder builder(root, false);
    if (!Json::sax_parse(text, &builder) || builder.is_errored()) {
        // On failure `root` may hold a half-built tree, so a fresh discarded value is returned;
        // find_arg finds nothing in it, since it is no object.
        return Json(Json::value_t::discarded);
    }
    return root;
}

std::string wrap_error(std::string_view command, std::string_view key, std::string_view message) {
    std::string out = "invalid args `";
    out.append(key).append("` for command `").append(command).append("`: ").append(message);
    return out;
}

// The pointer goes into `args` and lasts only while that value stays alive and unchanged. A key
// holding null gives a pointer to the null, not nullptr, so from_command passes it to the reader
// instead of calling it missing.
const Json* find_arg(const Json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(std::string(key));
    return it == args.end() ? nullptr : &*it;
}

}  // namespace vc::args
