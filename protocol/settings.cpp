/*
 * Reads and writes the application settings as JSON, with one field table shared by two reading
 * paths. Stored text goes through `TextReader`, which fills the record from parser events,
 * attaches a line and column to errors and leaves absent fields at their defaults; `deserialize`
 * then pulls terminal sizes into range. An already parsed JSON value goes through `read_into`,
 * which demands a complete record and refuses sizes out of range. `serialize` writes the same keys
 * in the same order as the table, so the table, the writer and the struct have to change together.
 */
#include "protocol/settings.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <iterator>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/args.hpp"
#include "protocol/json_writer.hpp"
#include "protocol/struct_reader.hpp"

namespace vc {
namespace {

using args::Json;

// Also the exact length of the array form. The "12 elements" message in `close` spells the number
// out and has to follow it. If this count exceeds the entries listed below, the surplus entries
// hold a null `read` pointer, which the array form would call.
constexpr std::size_t kFieldCount = 12;

// The position in this table is the field's index elsewhere: the bit in `seen_`, the value of
// `current_field_` and the element number in the array form. Reordering entries therefore changes
// what a stored array means, though not what a stored object means.
const std::array<args::Field<AppSettings>, kFieldCount> kSettingsFields = {
    args::field<AppSettings, &AppSettings::theme>("theme"),
    args::field<AppSettings, &AppSettings::density>("density"),
    args::field<AppSettings, &AppSettings::font_size>("font_size"),
    args::field<AppSettings, &AppSettings::skip_launch_animation>("skip_launch_animation"),
    args::field<AppSettings, &AppSettings::reduce_motion>("reduce_motion"),
    args::field<AppSettings, &AppSettings::prewarm_pinned_servers>("prewarm_pinned_servers"),
    args::field<AppSettings, &AppSettings::terminal_font>("terminal_font"),
    args::field<AppSettings, &AppSettings::terminal_font_size>("terminal_font_size"),
    args::field<AppSettings, &AppSettings::terminal_scrollback>("terminal_scrollback"),
    args::field<AppSettings, &AppSettings::terminal_safety_mode>("terminal_safety_mode"),
    args::field<AppSettings, &AppSettings::metrics_refresh_interval_ms>(
        "metrics_refresh_interval_ms"),
    args::field<AppSettings, &AppSettings::metrics_retention_days>("metrics_retention_days"),
};

// The limit counts the container being opened: 127 nested containers are accepted and the opening
// of the 128th is refused, also inside skipped values.
constexpr std::size_t kRecursionLimit = 128;

// --- Reading the stored text ---------------------------------------------------------------
//
// nlohmann's SAX parser does the parsing. Its events arrive exactly where the record reader
// must decide (a key read, a value read, a container closed), so the record is filled from
// them. The input iterator counts the bytes the parser has pulled, which gives the position
// of every event; after a syntax error the few bytes after the last event are inspected to
// phrase the error the way the rest of the system's JSON errors read.

struct Progress {
    // Held outside the iterators and reached by pointer, because the parser works on its own
    // copies of them; a count kept inside an iterator would advance only in that copy.
    std::size_t pulled = 0;  // bytes handed to the parser so far
    bool eof_seen = false;   // the parser has asked past the last byte
};

// A single-pass iterator over the text that records how far the parser has read. Both ends of the
// range share one `Progress`, so copies keep counting into the same place.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* p, Progress* progress) : p_(p), progress_(progress) {}
    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        ++p_;
        ++progress_->pulled;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
        const bool at_end = a.p_ == b.p_;
        // The parser compares against the end before it fetches a byte, so equality means that it
        // wanted a byte and found none. `number_end` and `value_error` need this, since `pulled`
        // alone cannot tell "read the last byte" from "asked for one more".
        if (at_end) a.progress_->eof_seen = true;
        return at_end;
    }

private:
    const char* p_;
    Progress* progress_;
};

// The four whitespace bytes of the JSON grammar. `std::isspace` would also take form feed and
// vertical tab and depends on the locale.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Turns parser events into an `AppSettings`. Handlers return false to stop the parse, having
// stored the message through `fail_at`; `stack_` tracks the open containers, and `last_end_` marks
// where the search for a syntax error starts.
class TextReader : public nlohmann::json_sax<Json> {
public:
    explicit TextReader(std::string_view text) : text_(text) {}

    // Good for one call, since the record and the message are moved out of the reader.
    Result<AppSettings> run() {
        CountingIterator first(text_.data(), &progress_);
        CountingIterator last(text_.data() + text_.size(), &progress_);
        // The two flags make the parser insist on the end of input after the record and treat
        // comments as syntax errors. The returned bool is not needed, because `failed_` and
        // `done_` hold the outcome.
        Json::sax_parse(first, last, this, Json::input_format_t::json, true, false);
        if (failed_) return make_error(std::move(message_));
        if (!done_) {
            // The parser stopped without an error of ours: nothing was read at all.
            fail_peek("EOF while parsing a value", skip_blanks(0));
            return make_error(std::move(message_));
        }
        return std::move(record_);
    }

    // Scalars.
    bool null() override { return scalar(Json(nullptr), progress_.pulled); }
    // Literals and strings end on a byte of their own, so `pulled` is already the offset just past
    // them; numbers need `number_end`.
    bool boolean(bool v) override { return scalar(Json(v), progress_.pulled); }
    bool number_integer(number_integer_t v) override {
        // The parser reads non-negative integers as unsigned, so a signed zero was "-0",
        // which is a floating point number to the field readers.
        return number(v == 0 ? Json(-0.0) : Json(v));
    }
    bool number_unsigned(number_unsigned_t v) override { return number(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return number(Json(v)); }
    bool string(string_t& v) override { return scalar(Json(v), progress_.pulled); }
    // JSON text has no binary values, so the parser does not raise this event here; the interface
    // requires the override.
    bool binary(binary_t&) override { return scalar(Json(nullptr), progress_.pulled); }

    bool start_object(std::size_t) override { return open(Kind::Object); }
    bool start_array(std::size_t) override { return open(Kind::Array); }

    bool key(string_t& name) override {
        Frame& top = stack_.back();
        top.state = State::AfterKey;
        last_end_ = progress_.pulled;
        // Deeper keys belong to a value that is being skipped, so they must not touch
        // `current_field_` or `seen_`.
        if (stack_.size() != 1) return true;
        const int i = args::field_index(kSettingsFields, name);
        current_field_ = i;
        // An unknown key leaves `current_field_` at -1, which makes `scalar` and `open` pass over
        // its value. Unknown keys may repeat, known ones may not: `{"theme":"a","theme":"b"}`
        // fails at column 20, the end of the second key, before its value is read.
        if (i < 0) return true;
        if (seen_[static_cast<std::size_t>(i)]) {
            return fail_at("duplicate field `" + name + "`", last_end_);
        }
        seen_.set(static_cast<std::size_t>(i));
        return true;
    }

    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& ex) override {
        // Also reached for a number too large for a double, which the parser reports as an error
        // here and not as a value.
        classify_syntax_error(position, last_token, ex);
        return false;
    }

private:
    enum class Kind { Object, Array };
    // What was last read in a container. After a syntax error this decides what should have come
    // next, and so the wording of the message.
    enum class State { First, AfterKey, AfterValue };
    // One entry for each open container. The bottom one is the record and is never marked as
    // skipped; those above it are.
    struct Frame {
        Kind kind;
        State state;
        bool skipped;  // inside a value that the record does not read
    };

    std::size_t number_end() const {
        // A number ends only when the parser has seen the byte after it (or the end).
        return progress_.eof_seen ? progress_.pulled : progress_.pulled - 1;
    }

    std::size_t skip_blanks(std::size_t i) const {
        while (i < text_.size() && is_blank(text_[i])) ++i;
        return i;
    }

    // " at line {line} column {column}" of byte offset `i` (bytes read on that line).
    std::string position_suffix(std::size_t i) const {
        const std::size_t nl = text_.substr(0, i).rfind('\n');
        const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
        std::size_t line = 1;
        for (std::size_t k = 0; k < line_start; ++k) line += text_[k] == '\n' ? 1 : 0;
        return " at line " + std::to_string(line) + " column " + std::to_string(i - line_start);
    }

    // An error after `end` bytes were read.
    bool fail_at(std::string message, std::size_t end) {
        // The first failure wins, so a later one cannot replace its message or position.
        if (!failed_) {
            failed_ = true;
            message_ = std::move(message) + position_suffix(end);
        }
        // False in every case, so that handlers can return the call directly and thereby stop the
        // parser.
        return false;
    }
    // An error about the byte at `index` (or the end of the text).
    bool fail_peek(std::string message, std::size_t index) {
        // The byte at `index` counts as read, hence the + 1; at the end of the text there is no
        // such byte and the column stays at the text's size.
        return fail_at(std::move(message), std::min(text_.size(), index + 1));
    }

    // True while the record's own container is the innermost one, which is when a value belongs to
    // a field.
    bool in_record() const { return stack_.size() == 1 && !stack_.front().skipped; }

    bool number(const Json& v) {
        // For `[01`, three bytes are pulled and the end is 2; the byte there is "1", so the error
        // is reported at column 3.
        const std::size_t end = number_end();
        // The parser ends a number with a leading zero before the next digit ("01"); such a
        // number is malformed.
        if (end < text_.size() && text_[end] >= '0' && text_[end] <= '9') {
            return fail_peek("invalid number", end);
        }
        return scalar(v, end);
    }

    bool scalar(const Json& v, std::size_t end) {
        // Set before any check, because error classification resumes from the end of the last
        // token that was read.
        last_end_ = end;
        if (stack_.empty()) {
            return fail_at(args::invalid_type(v, "struct AppSettings"), end);
        }
        if (in_record()) {
            Frame& top = stack_.back();
            int field = -1;
            if (top.kind == Kind::Object) {
                field = current_field_;
            } else {
                // Takes the index of this element and then counts it, so the first element reads
                // field 0.
                field = static_cast<int>(elements_++);
            }
            if (field >= 0) {
                // The value goes into the record at once. A failed read leaves earlier fields
                // filled, which does no harm because `run` returns the error in place of the
                // record.
                if (auto r = kSettingsFields[static_cast<std::size_t>(field)].read(v, record_);
                    !r) {
                    return fail_at(r.error().message, end);
                }
            }
            top.state = State::AfterValue;
            // Checked as soon as the twelfth element is in: the parser would accept a thirteenth,
            // whose index would lie past the field table.
            if (top.kind == Kind::Array && elements_ == kFieldCount) return after_last_element();
            return true;
        }
        stack_.back().state = State::AfterValue;
        return true;
    }

    // After the twelfth element only the closing bracket may follow.
    bool after_last_element() {
        std::size_t i = skip_blanks(last_end_);
        if (i >= text_.size()) return fail_peek("EOF while parsing a list", i);
        // The bracket is only looked at; the parser still reads it and raises `end_array`, where
        // `close` finishes the record.
        if (text_[i] == ']') return true;
        if (text_[i] == ',') {
            i = skip_blanks(i + 1);
            if (i < text_.size() && text_[i] == ']') return fail_peek("trailing comma", i);
        }
        return fail_peek("trailing characters", i);
    }

    bool open(Kind kind) {
        // The opening bracket is the byte pulled last, so this is its index.
        const std::size_t bracket = progress_.pulled - 1;
        if (stack_.size() + 1 >= kRecursionLimit) {
            return fail_peek("recursion limit exceeded", bracket);
        }
        if (in_record()) {
            Frame& top = stack_.back();
            const bool read_field = top.kind == Kind::Array || current_field_ >= 0;
            if (read_field) {
                // Every field is a scalar; a list or an object is the wrong type.
                const Json sample = kind == Kind::Array ? Json::array() : Json::object();
                const std::size_t index =
                    top.kind == Kind::Array ? elements_ : static_cast<std::size_t>(current_field_);
                if (index < kFieldCount) {
                    // Reading an empty container through the field's own reader yields that
                    // reader's wording for a wrong type. The position excludes the bracket:
                    // `{"theme":[` fails at column 9, although the bracket is the tenth byte.
                    auto r = kSettingsFields[index].read(sample, record_);
                    return fail_at(r.ok() ? "invalid type" : r.error().message, bracket);
                }
            }
        }
        // Any container opened inside another is skipped here, since one that stands for a known
        // field has already failed above.
        const bool skipped = !stack_.empty();
        stack_.push_back(Frame{kind, State::First, skipped});
        last_end_ = progress_.pulled;
        return true;
    }

    bool close() {
        const Frame frame = stack_.back();
        stack_.pop_back();
        last_end_ = progress_.pulled;
        if (stack_.empty()) {
            // The record itself is complete.
            if (frame.kind == Kind::Array && elements_ < kFieldCount) {
                return fail_at("invalid length " + std::to_string(elements_) +
                                   ", expected struct AppSettings with 12 elements",
                               last_end_);
            }
            // Looking past the record here, before the parser does, gives trailing text its own
            // message; `done_` is set only if nothing but blanks is left.
            const std::size_t rest = skip_blanks(last_end_);
            if (rest < text_.size()) return fail_peek("trailing characters", rest);
            done_ = true;
            return true;
        }
        Frame& parent = stack_.back();
        // To the parent a closed container is a finished value, so a comma or the parent's closing
        // bracket comes next.
        parent.state = State::AfterValue;
        if (in_record() && parent.kind == Kind::Array) {
            ++elements_;
            if (elements_ == kFieldCount) return after_last_element();
        }
        return true;
    }

    // The byte offset just past a literal's or number's longest valid prefix is where the
    // parser's error lies; these helpers phrase it.
    bool value_error(std::size_t start, std::size_t position, const std::string& parser_message) {
        if (start >= text_.size()) return fail_peek("EOF while parsing a value", start);
        const char c = text_[start];
        if (c == 'n' || c == 't' || c == 'f') {
            const std::string_view word = c == 'n' ? "null" : c == 't' ? "true" : "false";
            // Finds the first letter that differs, so `nulx` is reported at the "x"; a word cut
            // short by the end of the text counts as an early end.
            for (std::size_t k = 0; k < word.size(); ++k) {
                if (start + k >= text_.size())
                    return fail_at("EOF while parsing a value", text_.size());
                if (text_[start + k] != word[k]) return fail_at("expected ident", start + k + 1);
            }
            return fail_at("expected ident", position);
        }
        if (c == '"') {
            // The cause is recognised by phrases in nlohmann's message text. If a library update
            // rewords them, such errors fall through to "invalid escape", so check these phrases
            // when upgrading.
            if (parser_message.find("control character") != std::string::npos) {
                return fail_at("control character (\\u0000-\\u001F) found while parsing a string",
                               position);
            }
            if (parser_message.find("missing closing quote") != std::string::npos ||
                position >= text_.size()) {
                return fail_at("EOF while parsing a string", text_.size());
            }
            if (parser_message.find("surrogate") != std::string::npos) {
                return fail_at("lone leading surrogate in hex escape", position);
            }
            if (parser_message.find("UTF-8") != std::string::npos) {
                return fail_at("invalid unicode code point", position);
            }
            return fail_at("invalid escape", position);
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            if (parser_message.find("overflow") != std::string::npos) {
                return fail_at("number out of range", position);
            }
            // `position` alone is not enough: in `[-x` the offending "x" is the last byte and
            // `position` equals the size, yet the number is malformed and not cut short. Only
            // `[-`, where the parser asked for another byte, ends early.
            if (position >= text_.size() && progress_.eof_seen) {
                return fail_at("EOF while parsing a value", text_.size());
            }
            return fail_at("invalid number", position);
        }
        return fail_peek("expected value", start);
    }

    void classify_syntax_error(std::size_t position, const std::string& last_token,
                               const nlohmann::detail::exception& ex) {
        (void)last_token;
        const std::string parser_message = ex.what();
        // Commas and colons raise no event, so `last_end_` may lie before one. The branches below
        // step over it themselves to reach the faulty token.
        std::size_t i = skip_blanks(last_end_);
        const bool eof = i >= text_.size();
        if (stack_.empty()) {
            if (done_ || last_end_ > 0) {
                fail_peek("trailing characters", i);
            } else {
                value_error(i, position, parser_message);
            }
            return;
        }
        const Frame top = stack_.back();
        if (top.kind == Kind::Object) {
            switch (top.state) {
                case State::First:
                    if (eof) {
                        fail_peek("EOF while parsing an object", i);
                    } else if (text_[i] == '"') {
                        // The quote shows that a key was started properly, so the fault is within
                        // the string.
                        value_error(i, position, parser_message);
                    } else {
                        fail_peek("key must be a string", i);
                    }
                    return;
                case State::AfterKey:
                    if (eof) {
                        fail_peek("EOF while parsing an object", i);
                    } else if (text_[i] != ':') {
                        fail_peek("expected `:`", i);
                    } else {
                        // The colon is in place, so the fault lies in the value behind it.
                        value_error(skip_blanks(i + 1), position, parser_message);
                    }
                    return;
                case State::AfterValue:
                    if (eof) {
                        fail_peek("EOF while parsing an object", i);
                    } else if (text_[i] != ',') {
                        fail_peek("expected `,` or `}`", i);
                    } else {
                        i = skip_blanks(i + 1);
                        if (i >= text_.size()) {
                            // Wording differs between the record and skipped values, here and in
                            // the trailing comma cases: `{"theme":"a",}` gives "trailing comma",
                            // while the inner object of `{"x":{"a":1,}}` gives "key must be a
                            // string".
                            fail_peek(top.skipped ? "EOF while parsing an object"
                                                  : "EOF while parsing a value",
                                      i);
                        } else if (text_[i] == '"') {
                            value_error(i, position, parser_message);
                        } else if (text_[i] == '}' && !top.skipped) {
                            fail_peek("trailing comma", i);
                        } else {
                            fail_peek("key must be a string", i);
                        }
                    }
                    return;
            }
        }
        // Arrays.
        if (top.state == State::First) {
            if (eof) {
                fail_peek("EOF while parsing a list", i);
            } else {
                value_error(i, position, parser_message);
            }
            return;
        }
        if (eof) {
            fail_peek("EOF while parsing a list", i);
        } else if (text_[i] != ',') {
            fail_peek("expected `,` or `]`", i);
        } else {
            i = skip_blanks(i + 1);
            if (i < text_.size() && text_[i] == ']') {
                fail_peek(top.skipped ? "expected value" : "trailing comma", i);
            } else {
                // Also covers a text that ends after the comma, which `value_error` reports as an
                // early end.
                value_error(i, position, parser_message);
            }
        }
    }

    // A view, so the text must outlive the reader.
    std::string_view text_;
    Progress progress_;
    std::vector<Frame> stack_;
    // Offset just past the last key, scalar or bracket read, which is where
    // `classify_syntax_error` starts looking.
    std::size_t last_end_ = 0;
    int current_field_ = -1;
    std::size_t elements_ = 0;
    std::bitset<kFieldCount> seen_;
    // Starts with the struct's default values, so a field that the text lacks needs no further
    // handling.
    AppSettings record_;
    bool done_ = false;
    bool failed_ = false;
    std::string message_;
};

}  // namespace

namespace args {

// Fields are written into `out` as they are read and the ranges are checked afterwards, so on
// failure `out` may hold a mixture and should be discarded.
Result<void> read_into(const Json& v, AppSettings& out) {
    // No field here is optional, so the object form must name them all, unlike stored text.
    if (auto r = read_struct(v, out, "AppSettings", kSettingsFields); !r) return r;
    // 0, 9 and 24 pass; 8 and 25 are refused. The message repeats the bounds as text, so it has to
    // change with the constants.
    if (const auto size = out.terminal_font_size;
        size != 0 && (size < AppSettings::kMinTerminalFontSize ||
                      size > AppSettings::kMaxTerminalFontSize)) {
        return fail(invalid_value(Json(size), "a terminal font size from 9 to 24 px, or 0 for the default"));
    }
    if (out.terminal_scrollback > AppSettings::kMaxTerminalScrollback) {
        return fail(invalid_value(Json(out.terminal_scrollback),
                                  "a scrollback of at most 100000 lines, or 0 for the default"));
    }
    return {};
}

}  // namespace args

// The object writer and the value functions share `out`, so each value must be written directly
// after its key. The names have to match the field table, or `deserialize` would skip the value as
// an unknown key and return the default.
void AppSettings::serialize(std::string& out) const {
    json::ObjectWriter o(out);
    o.key("theme");
    json::write_string(out, theme);
    o.key("density");
    json::write_string(out, density);
    o.key("font_size");
    json::write_u64(out, font_size);
    o.key("skip_launch_animation");
    json::write_bool(out, skip_launch_animation);
    o.key("reduce_motion");
    json::write_bool(out, reduce_motion);
    o.key("prewarm_pinned_servers");
    json::write_bool(out, prewarm_pinned_servers);
    o.key("terminal_font");
    json::write_string(out, terminal_font);
    o.key("terminal_font_size");
    json::write_u64(out, terminal_font_size);
    o.key("terminal_scrollback");
    json::write_u64(out, terminal_scrollback);
    o.key("terminal_safety_mode");
    json::write_bool(out, terminal_safety_mode);
    o.key("metrics_refresh_interval_ms");
    json::write_u64(out, metrics_refresh_interval_ms);
    o.key("metrics_retention_days");
    json::write_u64(out, metrics_retention_days);
    o.end();
}

std::string AppSettings::serialize() const {
    std::string out;
    serialize(out);
    return out;
}

Result<AppSettings> AppSettings::from_command(std::string_view command, std::string_view key,
                                              const nlohmann::json& args) {
    // `args::` means the namespace even though a parameter has the same name, since lookup before
    // `::` ignores variables.
    return args::from_command<AppSettings>(command, key, args);
}

Result<AppSettings> AppSettings::deserialize(std::string_view text) {
    auto record = TextReader(text).run();
    if (!record) return record;
    // A row written by hand or by an older build may hold sizes the pane cannot draw.
    if (auto& size = record->terminal_font_size; size != 0) {
        // A stored 5 becomes 9 and a stored 40 becomes 24. Zero is left out of the clamp because
        // it stands for the default, and clamping would turn it into 9.
        size = std::clamp(size, kMinTerminalFontSize, kMaxTerminalFontSize);
    }
    // No special case is needed for 0, which the minimum leaves unchanged.
    record->terminal_scrollback = std::min(record->terminal_scrollback, kMaxTerminalScrollback);
    return record;
}

}  // namespace vc
