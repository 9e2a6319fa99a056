/*
 * Checks how single command arguments are read from a JSON request into C++ types, and the exact
 * wording of the errors. Most tests share the request `kArgs`, whose values sit at or just past
 * the limits of the integer types; `from_command` picks one key, converts it to the requested type
 * and returns either the value or an error. `error_of` reduces that result to a string, so that
 * success and failure can be compared in the same table. Reading is strict: a value of the wrong
 * JSON type is refused, not converted.
 */
#include "protocol/args.hpp"

#include <gtest/gtest.h>

namespace vc::args {
namespace {

// Read as the desktop shell reads a request.
const Json kArgs = parse_request(R"({
    "host": "example.org", "port": 2222, "big": 70000, "neg": -5, "frac": 1.5,
    "flag": true, "nothing": null, "text": "22", "list": [1], "map": {"a": 1},
    "i32max": 2147483647, "i32over": 2147483648, "i32under": -2147483649,
    "u32max": 4294967295, "u32over": 4294967296, "huge": 18446744073709551616,
    "hugeneg": -99999999999999999999, "exp": 1e20
})");

// Returns the message of a failed read of `kArgs`, or "<ok>" if it succeeded. The value itself is
// dropped, so tests that care about it call `from_command` directly.
template <class T>
std::string error_of(std::string_view command, std::string_view key) {
    const auto r = from_command<T>(command, key, kArgs);
    return r.ok() ? std::string("<ok>") : r.error().message;
}

TEST(ArgReaders, ReadValuesOfEveryKind) {
    EXPECT_EQ(*from_command<std::string>("c", "host", kArgs), "example.org");
    EXPECT_EQ(*from_command<std::uint16_t>("c", "port", kArgs), 2222);
    EXPECT_EQ(*from_command<std::uint32_t>("c", "u32max", kArgs), 4294967295u);
    EXPECT_EQ(*from_command<std::int32_t>("c", "neg", kArgs), -5);
    // 2147483647 is the largest value of this type; the entry "i32over" is one higher and is
    // refused in the table below.
    EXPECT_EQ(*from_command<std::int32_t>("c", "i32max", kArgs), 2147483647);
    EXPECT_TRUE(*from_command<bool>("c", "flag", kArgs));
    EXPECT_EQ(*from_command<std::optional<std::string>>("c", "host", kArgs), "example.org");
}

TEST(ArgReaders, OptionalArgumentsMissingOrNullAreAbsent) {
    // "cwd" is not in the request at all, while "nothing" is there with the value null. Both must
    // read as success with an empty optional, not as an error.
    const auto missing = from_command<std::optional<std::string>>("c", "cwd", kArgs);
    const auto null = from_command<std::optional<std::string>>("c", "nothing", kArgs);
    ASSERT_TRUE(missing.ok());
    ASSERT_TRUE(null.ok());
    EXPECT_EQ(*missing, std::nullopt);
    EXPECT_EQ(*null, std::nullopt);
    // Optional only excuses absence. A value that is present must still have the right type, and
    // the message is the one a plain string would give.
    EXPECT_EQ(error_of<std::optional<std::string>>("get_logs", "port"),
              "invalid args `port` for command `get_logs`: invalid type: integer `2222`, "
              "expected a string");
}

TEST(ArgReaders, MissingRequiredKeyIsWrapped) {
    // The key appears twice because the missing-key message, which names command and key itself,
    // is put behind the same "invalid args" prefix as the type errors.
    EXPECT_EQ(error_of<std::string>("get_live_metrics", "serverId"),
              "invalid args `serverId` for command `get_live_metrics`: command get_live_metrics "
              "missing required key serverId");
    // Arguments that are not an object have no keys at all.
    const auto r = from_command<std::string>("delete_server", "id", Json(nullptr));
    // The result must be known to be a failure before `error()` is read.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "invalid args `id` for command `delete_server`: command delete_server missing "
              "required key id");
}

// One key of `kArgs` and the outcome expected when it is read as each of three integer types:
// "<ok>" or the message without its common prefix.
struct NumberCase {
    const char* key;
    const char* u16;
    const char* u32;
    const char* i32;
};

// GoogleTest finds this overload by the argument's type and shows the key in its output instead of
// the raw bytes of the struct.
void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << c.key;
}

class NumberRanges : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberRanges, RejectWrongTypesAndOutOfRangeValues) {
    const auto& c = GetParam();
    const std::string prefix = std::string("invalid args `") + c.key + "` for command `cmd`: ";
    // The first character tells the two kinds of expectation apart. For "big" read as u32 the
    // "<ok>" is used as it stands; read as u16 the text gets the prefix in front. A message in the
    // table must therefore not begin with '<'.
    auto expect = [&](const char* m) { return m[0] == '<' ? std::string(m) : prefix + m; };
    EXPECT_EQ(error_of<std::uint16_t>("cmd", c.key), expect(c.u16));
    EXPECT_EQ(error_of<std::uint32_t>("cmd", c.key), expect(c.u32));
    EXPECT_EQ(error_of<std::int32_t>("cmd", c.key), expect(c.i32));
}

// Each row becomes a test of its own. "invalid type" means the JSON value is no integer, "invalid
// value" that it is one but does not fit: 70000 is above 65535 and fails as u16, yet fits u32 and
// i32. A negative number is refused for the unsigned types instead of wrapping. 1.5 is refused and
// not rounded.
INSTANTIATE_TEST_SUITE_P(
    Values, NumberRanges,
    ::testing::Values(
        NumberCase{"big", "invalid value: integer `70000`, expected u16", "<ok>", "<ok>"},
        NumberCase{"neg", "invalid value: integer `-5`, expected u16",
                   "invalid value: integer `-5`, expected u32", "<ok>"},
        NumberCase{"frac", "invalid type: floating point `1.5`, expected u16",
                   "invalid type: floating point `1.5`, expected u32",
                   "invalid type: floating point `1.5`, expected i32"},
        NumberCase{"text", "invalid type: string \"22\", expected u16",
                   "invalid type: string \"22\", expected u32",
                   "invalid type: string \"22\", expected i32"},
        NumberCase{"flag", "invalid type: boolean `true`, expected u16",
                   "invalid type: boolean `true`, expected u32",
                   "invalid type: boolean `true`, expected i32"},
        NumberCase{"nothing", "invalid type: null, expected u16",
                   "invalid type: null, expected u32", "invalid type: null, expected i32"},
        NumberCase{"list", "invalid type: sequence, expected u16",
                   "invalid type: sequence, expected u32", "invalid type: sequence, expected i32"},
        NumberCase{"map", "invalid type: map, expected u16", "invalid type: map, expected u32",
                   "invalid type: map, expected i32"},
        NumberCase{"i32over", "invalid value: integer `2147483648`, expected u16", "<ok>",
                   "invalid value: integer `2147483648`, expected i32"},
        NumberCase{"i32under", "invalid value: integer `-2147483649`, expected u16",
                   "invalid value: integer `-2147483649`, expected u32",
                   "invalid value: integer `-2147483649`, expected i32"},
        NumberCase{"u32over", "invalid value: integer `4294967296`, expected u16",
                   "invalid value: integer `4294967296`, expected u32",
                   "invalid value: integer `4294967296`, expected i32"},
        // Beyond 64 bits an integer is still an integer, only out of range.
        NumberCase{"huge", "invalid value: integer `18446744073709551616`, expected u16",
                   "invalid value: integer `18446744073709551616`, expected u32",
                   "invalid value: integer `18446744073709551616`, expected i32"},
        NumberCase{"hugeneg", "invalid value: integer `-99999999999999999999`, expected u16",
                   "invalid value: integer `-99999999999999999999`, expected u32",
                   "invalid value: integer `-99999999999999999999`, expected i32"},
        // An exponent makes a floating point number, however large.
        NumberCase{"exp", "invalid type: floating point `1e20`, expected u16",
                   "invalid type: floating point `1e20`, expected u32",
                   "invalid type: floating point `1e20`, expected i32"}));

TEST(ArgReaders, RequestTextIsReadLikeTheParserReadsIt) {
    // Broken or empty text does not throw. It yields a discarded value, which callers have to test
    // for.
    EXPECT_TRUE(parse_request("{\"a\":").is_discarded());
    EXPECT_TRUE(parse_request("").is_discarded());
    // When a key is repeated, the last value wins, even if it has another type than the first.
    EXPECT_EQ(parse_request(R"({"a":1,"a":[2.5,"x",null]})"),
              Json::parse(R"({"a":[2.5,"x",null]})"));
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds. The message
    // still quotes it digit by digit as an integer, not as a rounded floating point number.
    EXPECT_EQ(error_of<std::string>("c", "huge"),
              "invalid args `huge` for command `c`: invalid type: integer "
              "`18446744073709551616`, expected a string");
}

TEST(ArgReaders, TrustHostKeyPortOutOfRange) {
    // This request goes through `Json::parse` instead of `parse_request`; the number reader works
    // the same on either.
    const Json a = Json::parse(R"({"host":"h","port":70000,"keyType":"ssh-ed25519"})");
    const auto r = from_command<std::uint16_t>("trust_host_key", "port", a);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "invalid args `port` for command `trust_host_key`: invalid value: integer `70000`, "
              "expected u16");
}

TEST(ArgReaders, TextsAndBoolsAreStrict) {
    // The string "22" is not taken as true, and below a map is not written out as text.
    EXPECT_EQ(error_of<bool>("kill_process", "text"),
              "invalid args `text` for command `kill_process`: invalid type: string \"22\", "
              "expected a boolean");
    EXPECT_EQ(error_of<std::string>("c", "map"),
              "invalid args `map` for command `c`: invalid type: map, expected a string");
    EXPECT_EQ(describe(Json("tab\there \xc3\xa9 \x7f")), "string \"tab\\there \xc3\xa9 \\u{7f}\"");
    // The sign of negative zero is kept, and ".0" marks the number as floating point.
    EXPECT_EQ(describe(Json(-0.0)), "floating point `-0.0`");
    // A combining accent, a zero-width space and an emoji variation selector are made visible.
    EXPECT_EQ(describe(Json("e\xcc\x81 \xe2\x80\x8b \xe2\x9d\xa4\xef\xb8\x8f")),
              "string \"e\\u{301} \\u{200b} \xe2\x9d\xa4\\u{fe0f}\"");
}

TEST(ArgReaders, SecretsReadLikeTextsIntoWipingMemory) {
    // These values are built in code, with a non-ASCII letter in the secret to show that its bytes
    // arrive unchanged.
    const Json args = {{"secret", "p@ss w\u00f6rd"}, {"none", nullptr}, {"num", 5}};
    auto secret = from_command<SecretString>("store_secret", "secret", args);
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->view(), "p@ss w\u00f6rd");
    // As with plain strings, null gives a successful read with nothing in it, so success has to be
    // checked before the optional.
    auto absent = from_command<std::optional<SecretString>>("test_ssh_connection", "none", args);
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_value());
    auto wrong = from_command<SecretString>("store_secret", "num", args);
    ASSERT_FALSE(wrong);
    // A number is refused in the same words as for an ordinary string.
    EXPECT_EQ(wrong.error().message,
              "invalid args `num` for command `store_secret`: invalid type: integer `5`, "
              "expected a string");
}

}  // namespace
}  // namespace vc::args
