/*
 * Checks the JSON text written for single values: floats, integers, strings, lists, optionals and
 * times, and the object writer that joins them. The `to_json` tests compare a returned string,
 * while the lower-level functions append to a string the caller owns. Doubles quoted in error
 * messages have a form of their own, which switches to an exponent at other sizes than JSON floats
 * do.
 */
#include "protocol/json_writer.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace vc::json {
namespace {

// A float and the exact text expected for it, which is also what GoogleTest prints for the case.
struct FloatCase {
    float value;
    const char* text;
};

void PrintTo(const FloatCase& c, std::ostream* os) {
    *os << c.text;
}

class F32Writer : public ::testing::TestWithParam<FloatCase> {};

TEST_P(F32Writer, WritesShortestFormInPlainOrScientificNotation) {
    EXPECT_EQ(to_json(GetParam().value), GetParam().text);
}

// Plain notation runs from 0.000001 to below 1e13 in these cases: 1e12 is written out with ".0",
// 1e13 becomes "1e+13" and 1e-7 stays "1e-7". Digits are the fewest that identify the float, so
// 0.1f is "0.1". NaN and the infinities become null because JSON has no number for them.
INSTANTIATE_TEST_SUITE_P(
    Values, F32Writer,
    ::testing::Values(FloatCase{0.0f, "0.0"}, FloatCase{-0.0f, "-0.0"}, FloatCase{3.0f, "3.0"},
                      FloatCase{100.0f, "100.0"}, FloatCase{12.5f, "12.5"},
                      FloatCase{0.05f, "0.05"}, FloatCase{0.1f, "0.1"}, FloatCase{-0.1f, "-0.1"},
                      FloatCase{1e-6f, "0.000001"}, FloatCase{1.5e-6f, "0.0000015"},
                      FloatCase{1e-7f, "1e-7"}, FloatCase{1.25e-7f, "1.25e-7"},
                      FloatCase{2.5e13f, "2.5e+13"}, FloatCase{1e13f, "1e+13"},
                      FloatCase{1e12f, "1000000000000.0"}, FloatCase{123456.7f, "123456.7"},
                      FloatCase{33.333332f, "33.333332"}, FloatCase{-45.75f, "-45.75"},
                      FloatCase{std::numeric_limits<float>::max(), "3.4028235e+38"},
                      FloatCase{std::numeric_limits<float>::denorm_min(), "1e-45"},
                      FloatCase{std::numeric_limits<float>::quiet_NaN(), "null"},
                      FloatCase{std::numeric_limits<float>::infinity(), "null"},
                      FloatCase{-std::numeric_limits<float>::infinity(), "null"}));

TEST(F64MessageForm, QuotesDoublesLikeTheReaderMessages) {
    // The function appends, so each call starts with a fresh string.
    auto form = [](double v) {
        std::string out;
        append_f64_message_form(out, v);
        return out;
    };
    EXPECT_EQ(form(22.5), "22.5");
    EXPECT_EQ(form(1.0), "1.0");
    EXPECT_EQ(form(1e20), "1e20");
    EXPECT_EQ(form(1e15), "1000000000000000.0");
    // The exponent starts at 1e16 here, without a plus sign; 1e15 above is still written in full.
    EXPECT_EQ(form(1e16), "1e16");
    EXPECT_EQ(form(0.0001), "0.0001");
    EXPECT_EQ(form(0.00001), "0.00001");
    EXPECT_EQ(form(0.000001), "1e-6");
    EXPECT_EQ(form(-13.5), "-13.5");
    EXPECT_EQ(form(1.8446744073709552e19), "1.8446744073709552e19");
}

TEST(IntegerWriter, WritesPlainDecimalsOfAnySize) {
    // This value needs all 64 bits. Passing it through a double, which is exact only up to 2^53,
    // would change its last digits.
    EXPECT_EQ(to_json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(to_json(std::uint64_t{0}), "0");
    EXPECT_EQ(to_json(std::uint16_t{65535}), "65535");
    EXPECT_EQ(to_json(std::int32_t{-42}), "-42");
    // The smallest 64-bit value has no positive counterpart, so a writer that simply negated it
    // would overflow.
    EXPECT_EQ(to_json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

struct StringCase {
    // Has to be a std::string: with a C string the case holding a NUL character would end at "nul"
    // and lose its "x".
    std::string text;
    std::string json;
};

void PrintTo(const StringCase& c, std::ostream* os) {
    *os << c.json;
}

class StringWriter : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringWriter, EscapesOnlyWhatJsonRequires) {
    EXPECT_EQ(to_json(GetParam().text), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StringWriter,
    ::testing::Values(StringCase{"", R"("")"}, StringCase{"plain", R"("plain")"},
                      StringCase{"a\nb\tc\"d\\e\x1b[0m", R"("a\nb\tc\"d\\e\u001b[0m")"},
                      StringCase{"\b\f\r", R"("\b\f\r")"},
                      StringCase{std::string("nul\0x", 5), R"("nul\u0000x")"},
                      StringCase{"\x01\x1f", R"("\u0001\u001f")"},
                      // A slash, DEL and non-ASCII text pass through as their bytes.
                      StringCase{"caf\xc3\xa9 a/b \x7f \xe2\x82\xac",
                                 "\"caf\xc3\xa9 a/b \x7f \xe2\x82\xac\""}));

TEST(ValueWriter, WritesBoolsNullsListsAndOptionals) {
    EXPECT_EQ(to_json(true), "true");
    EXPECT_EQ(to_json(false), "false");
    EXPECT_EQ(to_json(std::vector<std::string>{}), "[]");
    EXPECT_EQ(to_json(std::vector<std::string>{"a", "b"}), R"(["a","b"])");
    EXPECT_EQ(to_json(std::optional<std::string>{}), "null");
    EXPECT_EQ(to_json(std::optional<std::uint32_t>{7}), "7");
    EXPECT_EQ(to_json(Timestamp{0, 250'000'000}), R"("1970-01-01T00:00:00.250Z")");
}

TEST(ObjectWriter, SeparatesFieldsWithCommasAndNoBlanks) {
    std::string out;
    // The writer and the value functions append to the same string, so each `key` has to be
    // followed by exactly one value, and `end` comes last. The comma is written by the writer,
    // never by the caller. Keys are escaped like other strings.
    ObjectWriter o(out);
    o.key("a\"b");
    write_u64(out, 1);
    o.key("c");
    write_null(out);
    o.end();
    EXPECT_EQ(out, R"({"a\"b":1,"c":null})");

    std::string empty;
    ObjectWriter e(empty);
    // Without a key the braces must still come out as a pair.
    e.end();
    EXPECT_EQ(empty, "{}");
}

}  // namespace
}  // namespace vc::json
