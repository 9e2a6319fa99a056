/*
 * Turns the text of a page message into a JSON tree under a nesting limit, and finds the request
 * id in text that failed to parse. `parse_request_json` repairs lone surrogate escapes in a copy,
 * then streams the copy through `DepthLimitedSax`, which passes events on to the library's tree
 * builder until something is refused. `find_request_id` is a separate scanner over the raw text
 * that steps across top-level members without building anything, so it still works where the
 * parser gave up. The two share no state.
 */
#include "shell/request_json.hpp"

#include <charconv>

#include "protocol/args.hpp"

namespace vc::shell {

namespace {

using nlohmann::json;

// The library's own tree builder behind a depth counter: the parse stops at the first
// container past the limit instead of after reading everything.
class DepthLimitedSax {
public:
    // The builder writes straight into `root`, which must outlive this object and can hold half a
    // tree when the parse stops early.
    explicit DepthLimitedSax(json& root) : dom_(root, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(json::number_float_t v, const json::string_t& s) {
        // The library reports an integer too big for 64 bits as a float, with its source text in
        // `s`. When `wide_integer_digits` returns digits, they are stored as a binary value
        // instead of a rounded double, so readers of the tree must expect that type.
        if (auto digits = args::wide_integer_digits(s)) return dom_.binary(*digits);
        return dom_.number_float(v, s);
    }
    bool string(json::string_t& v) { return dom_.string(v); }
    bool binary(json::binary_t& v) { return dom_.binary(v); }
    bool key(json::string_t& v) { return dom_.key(v); }
    bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
    bool end_object() {
        // This cannot go below zero: the parser reports an end only for a container whose start
        // was accepted.
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    // Returning false ends the parse. The parser does not come here after a callback has refused,
    // so the message set by `enter` is kept.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
        error = "invalid request: not valid JSON (at byte " + std::to_string(position) + ")";
        return false;
    }

    std::string error;

private:
    // Runs before the builder sees the container, so a refused one is never created. With the
    // limit at 128, the 128th open level passes and the 129th stops the parse.
    bool enter() {
        if (++depth_ <= kMaxRequestNesting) return true;
        error = "invalid request: nested more than " + std::to_string(kMaxRequestNesting) +
                " levels deep";
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<json> dom_;
    std::size_t depth_ = 0;
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a `\uXXXX` escape starting at `pos`, or -1.
int escaped_unit(std::string_view s, std::size_t pos) {
    if (pos + 6 > s.size() || s[pos] != '\\' || s[pos + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
        const int h = hex_value(s[i]);
        if (h < 0) return -1;
        unit = unit * 16 + h;
    }
    return unit;
}

bool is_high(int unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low(int unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Rewrites each escape of a surrogate without its partner as the escape of U+FFFD; nothing
// else changes. Unknown escapes are copied for the parser to refuse.
std::string replace_lone_surrogates(std::string_view s) {
    // The replacement escape is as long as the one it replaces, so the output keeps the input's
    // length and the byte position in a parse error also fits the original text.
    std::string out;
    out.reserve(s.size());
    bool in_string = false;
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (!in_string) {
            in_string = c == '"';
            out += c;
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = false;
            out += c;
            ++i;
            continue;
        }
        if (c != '\\' || i + 1 >= s.size()) {
            out += c;
            ++i;
            continue;
        }
        const int unit = escaped_unit(s, i);
        if (unit < 0) {
            out.append(s.substr(i, 2));
            i += 2;
        } else if (is_high(unit) && is_low(escaped_unit(s, i + 6))) {
            // The pair is copied whole; otherwise the next round would meet the low half alone and
            // replace it.
            out.append(s.substr(i, 12));
            i += 12;
        } else if (is_high(unit) || is_low(unit)) {
            out += "\\uFFFD";
            i += 6;
        } else {
            out.append(s.substr(i, 6));
            i += 6;
        }
    }
    return out;
}

std::size_t skip_space(std::string_view s, std::size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    return i;
}

// Past the string that starts at `i` (on its opening quote); npos when it does not end.
std::size_t skip_string(std::string_view s, std::size_t i) {
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == '"') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// Past one value starting at `i`; containers are crossed with a counter, not recursion.
std::size_t skip_value(std::string_view s, std::size_t i) {
    // Both kinds of bracket share one counter and are not matched against each other. In
    // `{"a":[1,"]"]}` the depth goes 1, 2, 1, 0; the quoted bracket is crossed by `skip_string`
    // and not counted.
    std::size_t depth = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            i = skip_string(s, i);
            if (i == std::string_view::npos) return i;
            if (depth == 0) return i;
            continue;
        }
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            // This bracket closes the object around the value, so it is left for the caller to
            // see.
            if (depth == 0) return i;
            if (--depth == 0) return i + 1;
        } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            return i;
        }
        ++i;
    }
    return std::string_view::npos;
}

}  // namespace

ParsedRequest parse_request_json(std::string_view text) {
    ParsedRequest out;
    const std::string repaired = replace_lone_surrogates(text);
    DepthLimitedSax sax(out.value);
    // The last argument makes the parse strict: anything but white space after the value is an
    // error.
    const bool ok = json::sax_parse(repaired, &sax, json::input_format_t::json, true);
    if (!ok || !sax.error.empty()) {
        out.error = sax.error.empty() ? "invalid request: not valid JSON" : sax.error;
        // Drops the partial tree, so a caller cannot act on half a request.
        out.value = nullptr;
    }
    return out;
}

// Only the top level counts: `{"cmd":"x","args":{"id":9},"id":7,` gives 7, as the inner object is
// skipped as one value. Keys are compared as written, with escapes left undecoded.
std::optional<std::uint64_t> find_request_id(std::string_view s) {
    std::size_t i = skip_space(s, 0);
    if (i >= s.size() || s[i] != '{') return std::nullopt;
    ++i;
    for (;;) {
        i = skip_space(s, i);
        if (i >= s.size() || s[i] != '"') return std::nullopt;
        const std::size_t key_end = skip_string(s, i);
        if (key_end == std::string_view::npos) return std::nullopt;
        // `key_end` is one past the closing quote. For `"id"` at index 1 it is 5, so the length is
        // 5 - 1 - 2 = 2.
        const std::string_view key = s.substr(i + 1, key_end - i - 2);
        i = skip_space(s, key_end);
        if (i >= s.size() || s[i] != ':') return std::nullopt;
        i = skip_space(s, i + 1);
        if (key == "id") {
            std::uint64_t id = 0;
            // An unsigned read takes no sign, so -1 gives no id; neither does a quoted number or
            // one beyond 64 bits.
            const auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), id);
            if (ec != std::errc() || end == s.data() + i) return std::nullopt;
            // 1.5 or 1e3 is not the id the parser would have read.
            const std::size_t after = skip_space(s, static_cast<std::size_t>(end - s.data()));
            if (after < s.size() && s[after] != ',' && s[after] != '}') return std::nullopt;
            return id;
        }
        i = skip_value(s, i);
        if (i == std::string_view::npos) return std::nullopt;
        i = skip_space(s, i);
        if (i >= s.size() || s[i] != ',') return std::nullopt;
        ++i;
    }
}

}  // namespace vc::shell
