/*
 * Pins down how AppSettings is written as compact JSON and read back, down to the exact wording
 * and position of error messages. Most inputs are cut or spliced from two shared constants, so a
 * change to the field order, the spacing or a default value there moves many expected columns. Two
 * readers are covered: deserialize takes stored text, fills in absent fields and pulls terminal
 * sizes into range, while from_command takes parsed JSON and refuses both. A final sweep damages a
 * valid text byte by byte and checks the form of the resulting errors.
 */
#include "protocol/settings.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vc {
namespace {

using Json = nlohmann::json;

// Byte-for-byte what the writer must produce, so it has no blanks. Helpers below search it for
// field names and rely on `theme` being first, `density` second and `metrics_retention_days` last.
const std::string kDefaults =
    R"({"theme":"system","density":"comfortable","font_size":13,"skip_launch_animation":false,)"
    R"("reduce_motion":false,"prewarm_pinned_servers":true,"terminal_font":"JetBrains Mono",)"
    R"("terminal_font_size":13,"terminal_scrollback":10000,"terminal_safety_mode":true,)"
    R"("metrics_refresh_interval_ms":2000,"metrics_retention_days":30})";

// The same values by position instead of by key, in the same order as above. The closing bracket
// is left off so that a test can append "]", a further element or a stray comma.
const std::string kDefaultsArray =
    R"(["system","comfortable",13,false,false,true,"JetBrains Mono",13,10000,true,2000,30)";

// The default text with its first field replaced by `head` (which must end with a comma or be
// empty) and the rest left unchanged.
std::string defaults_after_theme(const std::string& head) {
    // The tail keeps the closing brace of the default text, so `head` adds fields but no brace of
    // its own.
    return "{" + head + kDefaults.substr(kDefaults.find("\"density\""));
}

TEST(AppSettingsWriter, DefaultsHaveTheFixedCompactText) {
    EXPECT_EQ(AppSettings::defaults().serialize(), kDefaults);
}

// The quote and the newline only survive if the writer escapes them and the reader undoes it. The
// sizes 100000 and 24 are the upper bounds, which reading must leave as they are.
TEST(AppSettingsText, ReadsBackWhatWasWritten) {
    AppSettings s;
    s.theme = "dark \"x\"";
    s.terminal_font = "Fira\nCode";
    s.terminal_scrollback = 100000;
    s.terminal_font_size = 24;
    s.reduce_motion = true;
    const auto r = AppSettings::deserialize(s.serialize());
    // ASSERT rather than EXPECT, because the next line dereferences the result and must not run
    // after a failure.
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, s);
}

TEST(AppSettingsText, AcceptsBlanksAroundAndUnknownKeysWithAnyValue) {
    const std::string text = " \t\r\n" + kDefaults.substr(0, kDefaults.size() - 1) +
                             R"(,"extra":{"a":[1,2.5e3,{"b":null}],"c":"\u00e9"}} )" + "\n";
    const auto r = AppSettings::deserialize(text);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, AppSettings::defaults());
}

TEST(AppSettingsText, ReadsTheArrayForm) {
    const auto r = AppSettings::deserialize(kDefaultsArray + "]");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, AppSettings::defaults());
}

// `what` is just a label for test output. `message` is compared in full, position included, so a
// change in wording breaks the case as surely as a change in behaviour.
struct TextCase {
    const char* what;
    std::string text;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TextCase. Without it a failing parameter would be printed in a generic form instead of by its
// label.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.what;
}

class AppSettingsTextErrors : public ::testing::TestWithParam<TextCase> {};

// Columns count from 1 and mostly name the last character read. In {"theme":"a","theme":"b" the
// second key fills columns 14 to 20, and the duplicate is reported at 20, its closing quote.
// Column 0 means that nothing has been read on that line yet, as with empty text or text that ends
// right after a newline.
TEST_P(AppSettingsTextErrors, GiveTheMessageWithLineAndColumn) {
    const auto r = AppSettings::deserialize(GetParam().text);
    ASSERT_FALSE(r.ok()) << GetParam().text;
    EXPECT_EQ(r.error().message, GetParam().message) << GetParam().text;
}

// The cut starts at the comma before the last field, which leaves no trailing comma, but it also
// takes the closing brace, hence the one added back.
std::string without_retention() {
    return kDefaults.substr(0, kDefaults.find(",\"metrics_retention_days\"")) + "}";
}

// For inputs without a newline before the error; cases that fail on a later line spell out the
// position themselves.
std::string col(std::size_t c) {
    return " at line 1 column " + std::to_string(c);
}

// The object itself counts as one level, so nested(127) is 128 levels deep and is refused, while
// nested(126) is still read. The prefix {"x": takes 5 columns, which puts the 127th opening
// bracket at column 132, where the error is reported.
std::string nested(std::size_t brackets) {
    return R"({"x":)" + std::string(brackets, '[') + std::string(brackets, ']') + "}";
}

// Some neighbouring cases differ on purpose. A trailing comma is named as such in the record, but
// inside the skipped value of an unknown key it gives "expected value". A wrong scalar is reported
// at its last character, so 13.5 in columns 14 to 17 gives 17, whereas a list is reported before
// its bracket is consumed, at 13. -0 counts as a floating point number, not as integer zero, and
// 4294967296 is one more than a u32 can hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppSettingsTextErrors,
    ::testing::Values(
        TextCase{"duplicate key", defaults_after_theme(R"("theme":"a","theme":"b",)"),
                 "duplicate field `theme`" + col(20)},
        TextCase{"duplicate on line 3", "{\n  \"theme\": \"a\",\n  \"theme\": \"b\"\n}",
                 "duplicate field `theme` at line 3 column 9"},
        TextCase{"trailing text", kDefaults + " x",
                 "trailing characters" + col(kDefaults.size() + 2)},
        TextCase{"trailing text on the next line", kDefaults + "\n  }",
                 "trailing characters at line 2 column 3"},
        TextCase{"second record", kDefaults + kDefaults,
                 "trailing characters" + col(kDefaults.size() + 1)},
        TextCase{"array too short", R"(["a","b",1])",
                 "invalid length 3, expected struct AppSettings with 12 elements" + col(11)},
        TextCase{"empty array", "[]",
                 "invalid length 0, expected struct AppSettings with 12 elements" + col(2)},
        TextCase{"array with a thirteenth element", kDefaultsArray + ", 1]",
                 "trailing characters" + col(kDefaultsArray.size() + 3)},
        TextCase{"array with a trailing comma", kDefaultsArray + ",]",
                 "trailing comma" + col(kDefaultsArray.size() + 2)},
        TextCase{"short array with a trailing comma", R"(["a",])", "trailing comma" + col(6)},
        TextCase{"array element of wrong type", R"(["a","b","13"])",
                 "invalid type: string \"13\", expected u32" + col(13)},
        TextCase{"object cut short", R"({"theme":"a")", "EOF while parsing an object" + col(12)},
        TextCase{"object cut after brace", "{", "EOF while parsing an object" + col(1)},
        TextCase{"missing comma", R"({"theme":"a" "density":"b"})",
                 "expected `,` or `}`" + col(14)},
        TextCase{"trailing comma in object", R"({"theme":"a",})", "trailing comma" + col(14)},
        TextCase{"number as key", R"({5:1})", "key must be a string" + col(2)},
        TextCase{"missing colon", R"({"theme" "a"})", "expected `:`" + col(10)},
        TextCase{"bad literal", R"({"theme":tru})", "expected ident" + col(13)},
        TextCase{"value missing", R"({"theme":})", "expected value" + col(10)},
        TextCase{"value cut short", R"({"theme":)", "EOF while parsing a value" + col(9)},
        TextCase{"string cut short", R"({"theme":"abc)", "EOF while parsing a string" + col(13)},
        TextCase{"minus alone", R"({"font_size":-)", "EOF while parsing a value" + col(14)},
        TextCase{"point at the end", R"({"font_size":1.)", "EOF while parsing a value" + col(15)},
        TextCase{"point without digits", R"({"font_size":1.x})", "invalid number" + col(16)},
        TextCase{"leading zero", R"({"font_size":01})", "invalid number" + col(15)},
        TextCase{"minus zero", R"({"font_size":-0})",
                 "invalid type: floating point `-0.0`, expected u32" + col(15)},
        TextCase{"skipped list with trailing comma", R"({"x":[1,]})", "expected value" + col(9)},
        TextCase{"null text", R"({"theme":null})",
                 "invalid type: null, expected a string" + col(13)},
        TextCase{"fraction for u32", R"({"font_size":13.5})",
                 "invalid type: floating point `13.5`, expected u32" + col(17)},
        TextCase{"negative u32", R"({"font_size":-1})",
                 "invalid value: integer `-1`, expected u32" + col(15)},
        TextCase{"u32 overflow", R"({"font_size":4294967296})",
                 "invalid value: integer `4294967296`, expected u32" + col(23)},
        TextCase{"list for u32", R"({"font_size":[1]})",
                 "invalid type: sequence, expected u32" + col(13)},
        TextCase{"string for bool", R"({"reduce_motion":"yes"})",
                 "invalid type: string \"yes\", expected a boolean" + col(22)},
        TextCase{"string record", R"("x")",
                 "invalid type: string \"x\", expected struct AppSettings" + col(3)},
        TextCase{"number record", "5",
                 "invalid type: integer `5`, expected struct AppSettings" + col(1)},
        TextCase{"empty text", "", "EOF while parsing a value" + col(0)},
        TextCase{"blank text", "  \n", "EOF while parsing a value at line 2 column 0"},
        TextCase{"128 levels", nested(127), "recursion limit exceeded" + col(132)},
        TextCase{"short array", R"(["dark","compact"])",
                 "invalid length 2, expected struct AppSettings with 12 elements" + col(18)}));

// A row stored before a field existed reads with that field's default, not as an error (which
// made the page fall back to the defaults and its next save overwrite the stored theme).
TEST(AppSettingsText, AFieldTheRowLacksKeepsItsDefault) {
    std::string old = kDefaults;
    // 16 is the length of "theme":"system" with its quotes, so the comma after it stays in place.
    old.replace(old.find(R"("theme":"system")"), 16, R"("theme":"dark")");
    // 30 characters include the trailing comma; leaving that behind would make the text invalid
    // and test something else.
    old.erase(old.find(R"("skip_launch_animation":false,)"), 30);
    auto r = AppSettings::deserialize(old);
    ASSERT_TRUE(r.ok()) << r.error().message;
    AppSettings expected;
    expected.theme = "dark";
    EXPECT_EQ(*r, expected);

    // Here the absent field is the last one, so the object ends earlier than a full record does.
    r = AppSettings::deserialize(without_retention());
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, AppSettings::defaults());
    // Holds a single unknown key nested to the deepest accepted level, so every setting must come
    // from the defaults.
    r = AppSettings::deserialize(nested(126));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, AppSettings::defaults());
}

// What the pane cannot draw (a font that hangs the renderer, a scrollback of four billion lines)
// is read as the nearest size it can; 0 keeps meaning the default.
TEST(AppSettingsText, TerminalSizesOutsideWhatThePaneDrawsReadAsTheNearestBound) {
    struct Case {
        std::uint32_t font, scrollback, want_font, want_scrollback;
    };
    // Fonts above 24 read as 24, and 1 and 8 read as 9, but 0 is not lifted to 9. Scrollback has
    // an upper bound only: 100001 becomes 100000, while 1 and 5 stay. 4294967295 is the largest
    // value the field can hold.
    for (const Case c : {Case{100000, 4294967295u, 24, 100000}, Case{5000, 100001, 24, 100000},
                         Case{1, 5, 9, 5}, Case{8, 0, 9, 0}, Case{0, 100000, 0, 100000},
                         Case{9, 1, 9, 1}, Case{24, 10000, 24, 10000}}) {
        AppSettings stored;
        stored.terminal_font_size = c.font;
        stored.terminal_scrollback = c.scrollback;
        const auto r = AppSettings::deserialize(stored.serialize());
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(r->terminal_font_size, c.want_font) << c.font;
        EXPECT_EQ(r->terminal_scrollback, c.want_scrollback) << c.scrollback;
    }
}

// Unlike stored text, an argument with a missing field or a terminal size out of range is an
// error, so a caller learns of it instead of having the value changed. Unknown keys are still
// accepted, but they do not reach the serialized text. Messages carry the command prefix and no
// line or column, since the JSON is already parsed.
TEST(AppSettingsArgument, ReadsTheSettingsArgumentByTheValueRules) {
    Json args = {{"settings", Json::parse(kDefaults)}};
    args["settings"]["extra"] = 1;
    args["settings"]["theme"] = "dark";
    const auto r = AppSettings::from_command("update_app_settings", "settings", args);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->theme, "dark");
    EXPECT_EQ(r->serialize().find("extra"), std::string::npos);

    const std::string prefix = "invalid args `settings` for command `update_app_settings`: ";
    // Starts from a fresh valid argument on each call and changes one key, so an error can be put
    // down to that key alone. Success comes back as "<ok>", which lets both outcomes be compared
    // as strings.
    auto error_with = [&](const char* key, Json value) {
        Json a = {{"settings", Json::parse(kDefaults)}};
        // A discarded value stands for "remove the key". Null cannot serve for that, because null
        // is itself tested as a wrong value for `theme`.
        if (value.is_discarded()) {
            a["settings"].erase(key);
        } else {
            a["settings"][key] = std::move(value);
        }
        const auto res = AppSettings::from_command("update_app_settings", "settings", a);
        return res.ok() ? std::string("<ok>") : res.error().message;
    };
    EXPECT_EQ(error_with("terminal_font_size", 13.5),
              prefix + "invalid type: floating point `13.5`, expected u32");
    EXPECT_EQ(error_with("terminal_scrollback", -1),
              prefix + "invalid value: integer `-1`, expected u32");
    const std::string font_range = "expected a terminal font size from 9 to 24 px, or 0 for the default";
    const std::string lines_range = "expected a scrollback of at most 100000 lines, or 0 for the default";
    EXPECT_EQ(error_with("terminal_font_size", 100000),
              prefix + "invalid value: integer `100000`, " + font_range);
    EXPECT_EQ(error_with("terminal_font_size", 8), prefix + "invalid value: integer `8`, " + font_range);
    EXPECT_EQ(error_with("terminal_font_size", 25), prefix + "invalid value: integer `25`, " + font_range);
    EXPECT_EQ(error_with("terminal_scrollback", 4294967295u),
              prefix + "invalid value: integer `4294967295`, " + lines_range);
    EXPECT_EQ(error_with("terminal_scrollback", 100001),
              prefix + "invalid value: integer `100001`, " + lines_range);
    // Both ends of the ranges are inclusive, and 0 passes for either field. Only the first entry
    // names std::pair; the braced ones take their type from it.
    for (const auto& [key, value] : {std::pair{"terminal_font_size", 0}, {"terminal_font_size", 9},
                                     {"terminal_font_size", 24}, {"terminal_scrollback", 0},
                                     {"terminal_scrollback", 100000}}) {
        EXPECT_EQ(error_with(key, value), "<ok>") << key << " " << value;
    }
    EXPECT_EQ(error_with("theme", nullptr), prefix + "invalid type: null, expected a string");
    EXPECT_EQ(error_with("metrics_retention_days", Json(Json::value_t::discarded)),
              prefix + "missing field `metrics_retention_days`");

    const Json short_array = {{"settings", Json::parse(R"(["a","b"])")}};
    EXPECT_EQ(
        AppSettings::from_command("update_app_settings", "settings", short_array).error().message,
        prefix + "invalid length 2, expected struct AppSettings with 12 elements");
    // Thirteen elements are counted and reported as a length here, whereas the text reader stops
    // at the thirteenth with "trailing characters".
    const Json long_array = {{"settings", Json::parse(kDefaultsArray + ",1]")}};
    EXPECT_EQ(
        AppSettings::from_command("update_app_settings", "settings", long_array).error().message,
        prefix + "invalid length 13, expected fewer elements in array");
}

// The JSON library has already merged the two `theme` keys when from_command sees the object, so
// the duplicate error of the text reader cannot arise on this path.
TEST(AppSettingsArgument, DuplicateKeysInTheParsedRequestKeepTheLastValue) {
    const Json args =
        Json::parse(R"({"settings":)" + defaults_after_theme(R"("theme":"a","theme":"b",)") + "}");
    const auto r = AppSettings::from_command("update_app_settings", "settings", args);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->theme, "b");
}

}  // namespace
}  // namespace vc

namespace vc {
namespace {

// Every damaged form of a valid text is answered with a positioned message, never a crash.
TEST(AppSettingsText, DamagedTextsAlwaysGetAPositionedMessage) {
    // Three lines long, with an unknown key that holds nested values, so that damage also falls on
    // later lines and inside skipped content.
    const std::string base = "{\"theme\": \"dark\",\n \"x\": [1, {\"y\": -2.5e3}, null, true],\n" +
                             kDefaults.substr(kDefaults.find("\"density\""));
    // Mostly characters with a meaning in JSON: structure, quotes, escapes, parts of numbers and
    // literals, and blanks.
    const std::string replacements = "{}[],:\"\\ 0-.eatx\n";
    std::size_t failures = 0;
    for (std::size_t i = 0; i < base.size(); ++i) {
        // For each byte: the text cut off before it, the text without it, and one text per
        // replacement character. At position 0 the first of these is the empty text.
        std::vector<std::string> variants = {base.substr(0, i),
                                             base.substr(0, i) + base.substr(i + 1)};
        for (char c : replacements) variants.push_back(base.substr(0, i) + c + base.substr(i + 1));
        for (const std::string& text : variants) {
            const auto r = AppSettings::deserialize(text);
            // Some damage leaves valid JSON, such as another letter inside the string "dark" or a
            // removed blank, so success is no failure here.
            if (r.ok()) continue;
            ++failures;
            const std::string& m = r.error().message;
            ASSERT_NE(m.find(" at line "), std::string::npos) << text;
            ASSERT_NE(m.find(" column "), std::string::npos) << text;
        }
    }
    // Guards against a sweep that passes without checking a single message, as it would if the
    // reader accepted everything.
    EXPECT_GT(failures, 0u);
}

}  // namespace
}  // namespace vc
