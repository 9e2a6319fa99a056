/*
 * Checks the conversion between Timestamp, a pair of whole seconds since 1970 and nanoseconds, and
 * RFC 3339 text. The writer tests compare fixed instants with exact strings. The reader table
 * parses a text and writes the result back in UTC, so those cases depend on a correct writer as
 * well, and a writer fault can show up as a reader failure.
 */
#include "protocol/time.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vc {
namespace {

constexpr std::int64_t k2024_03_05_06_07_08 = 1709618828;

// The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing: 250'000'000 ns needs three
// (.250), 123'456'000 needs six, and a single nanosecond needs all nine. Zero nanoseconds drops
// the point too.
TEST(TimeWriter, PicksFractionDigitsByResolution) {
    const std::int64_t s = k2024_03_05_06_07_08;
    EXPECT_EQ(to_rfc3339_z({s, 0}), "2024-03-05T06:07:08Z");
    EXPECT_EQ(to_rfc3339_z({s, 250'000'000}), "2024-03-05T06:07:08.250Z");
    EXPECT_EQ(to_rfc3339_z({s, 1'000'000}), "2024-03-05T06:07:08.001Z");
    EXPECT_EQ(to_rfc3339_z({s, 123'456'000}), "2024-03-05T06:07:08.123456Z");
    EXPECT_EQ(to_rfc3339_z({s, 1'000}), "2024-03-05T06:07:08.000001Z");
    EXPECT_EQ(to_rfc3339_z({s, 123'456'789}), "2024-03-05T06:07:08.123456789Z");
    EXPECT_EQ(to_rfc3339_z({s, 1}), "2024-03-05T06:07:08.000000001Z");
    EXPECT_EQ(to_rfc3339_offset({s, 500'000'000}), "2024-03-05T06:07:08.500+00:00");
}

// Covers the first second of year 0 and the last nanosecond of year 9999, one second before 1970,
// where the count turns negative, and 29 February 2000, a leap day because 2000 is divisible by
// 400.
TEST(TimeWriter, CoversTheWholeFourDigitYearRange) {
    EXPECT_EQ(to_rfc3339_z({0, 0}), "1970-01-01T00:00:00Z");
    EXPECT_EQ(to_rfc3339_z({-1, 0}), "1969-12-31T23:59:59Z");
    EXPECT_EQ(to_rfc3339_z({-62167219200, 0}), "0000-01-01T00:00:00Z");
    EXPECT_EQ(to_rfc3339_z({253402300799, 999'999'999}), "9999-12-31T23:59:59.999999999Z");
    EXPECT_EQ(to_rfc3339_z({951782400, 0}), "2000-02-29T00:00:00Z");
}

// Nanoseconds count forward from the second, so -1 ms is second -1 plus 999 ms. Division that
// rounds toward zero would give second 0 and a remainder of -1 ms, which the normalised form
// cannot hold.
TEST(TimeWriter, FromUnixMillisFloorsNegativeValues) {
    EXPECT_EQ(Timestamp::from_unix_millis(1500), (Timestamp{1, 500'000'000}));
    EXPECT_EQ(Timestamp::from_unix_millis(-1), (Timestamp{-1, 999'000'000}));
}

TEST(TimeWriter, NowIsAfterTheYear2020AndNormalised) {
    const Timestamp t = Timestamp::now();
    // 1577836800 is the start of 2020 in UTC, so this relies on the clock of the machine being
    // roughly right.
    EXPECT_GT(t.seconds, 1577836800);
    EXPECT_LT(t.nanos, 1'000'000'000u);
}

// One of `utc` and `message` is set and the other is nullptr; `utc` decides which outcome the test
// expects.
struct ParseCase {
    const char* text;
    const char* utc;  // written back, or nullptr when the message is expected
    const char* message;
};

// The quotes make blanks at either end of the text visible in test output.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class TimeReader : public ::testing::TestWithParam<ParseCase> {};

TEST_P(TimeReader, ReadsRfc3339OrGivesTheDateParserMessage) {
    const auto& c = GetParam();
    const auto r = parse_rfc3339(c.text);
    if (c.utc != nullptr) {
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message;
        EXPECT_EQ(to_rfc3339_z(*r), c.utc);
    } else {
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
    }
}

// Offsets are subtracted: 01:00 at +02:00 on 1 March is 23:00 on 29 February. Second 60 reads as
// the last nanosecond of second 59, and fraction digits past the ninth are cut, not rounded. The
// bytes e2 88 92 are the Unicode minus sign; the literal is split after them because the digits 01
// would otherwise extend the hex escape. Years past 9999 are written with a plus sign. Leftover
// text is reported before a bad range, so +24:00junk gives "trailing input" although +24:00 alone
// is out of range.
INSTANTIATE_TEST_SUITE_P(
    Texts, TimeReader,
    ::testing::Values(
        ParseCase{"2024-03-05T06:07:08Z", "2024-03-05T06:07:08Z", nullptr},
        ParseCase{"2024-03-05T08:07:08+02:00", "2024-03-05T06:07:08Z", nullptr},
        ParseCase{"2024-03-05T01:07:08.5-05:00", "2024-03-05T06:07:08.500Z", nullptr},
        ParseCase{"2024-03-01T01:00:00+02:00", "2024-02-29T23:00:00Z", nullptr},
        ParseCase{"2024-03-05t06:07:08.250z", "2024-03-05T06:07:08.250Z", nullptr},
        ParseCase{"2024-03-05 06:07:08Z", "2024-03-05T06:07:08Z", nullptr},
        // Lenient forms: blanks around the parts, one-digit fields, offsets without colon, UTC.
        ParseCase{" 2024-3-5T6:7:8 +0200 ", "2024-03-05T04:07:08Z", nullptr},
        ParseCase{"2024-03-05T06:07:08 utc", "2024-03-05T06:07:08Z", nullptr},
        ParseCase{"2024-03-05T06:07:08\xe2\x88\x92"
                  "01:30",
                  "2024-03-05T07:37:08Z", nullptr},
        ParseCase{"2024-03-05T06:07:08.123456+00:00", "2024-03-05T06:07:08.123456Z", nullptr},
        ParseCase{"2024-03-05T06:07:08.123456789Z", "2024-03-05T06:07:08.123456789Z", nullptr},
        ParseCase{"2024-03-05T06:07:08.1234567891234Z", "2024-03-05T06:07:08.123456789Z", nullptr},
        ParseCase{"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z", nullptr},
        ParseCase{"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z", nullptr},
        ParseCase{"9999-12-31T23:59:59-23:59", "+10000-01-01T23:58:59Z", nullptr},
        ParseCase{"+10000-01-01T00:00:00Z", "+10000-01-01T00:00:00Z", nullptr},
        ParseCase{"-0001-12-31T23:00:00-01:00", "0000-01-01T00:00:00Z", nullptr},
        ParseCase{"2016-12-31T23:59:60Z", "2016-12-31T23:59:59.999999999Z", nullptr},
        ParseCase{"", nullptr, "premature end of input"},
        ParseCase{"2024-03-05", nullptr, "premature end of input"},
        ParseCase{"2024-03-05T06:07:08", nullptr, "premature end of input"},
        ParseCase{"2024-03-05T06:07:08+02", nullptr, "premature end of input"},
        ParseCase{"2024-03-05T06:07:08.Z", nullptr, "input contains invalid characters"},
        ParseCase{"yesterday", nullptr, "input contains invalid characters"},
        ParseCase{"2024/03/05T06:07:08Z", nullptr, "input contains invalid characters"},
        ParseCase{"2024-03-05X06:07:08Z", nullptr, "input contains invalid characters"},
        ParseCase{"2024-03-05T06:07:08Zjunk", nullptr, "trailing input"},
        ParseCase{"2024-13-05T06:07:08Z", nullptr, "input is out of range"},
        ParseCase{"2023-02-29T06:07:08Z", nullptr, "input is out of range"},
        ParseCase{"2024-03-05T24:00:00Z", nullptr, "input is out of range"},
        ParseCase{"2024-03-05T06:07:08+24:00", nullptr, "input is out of range"},
        ParseCase{"2024-03-05T06:07:08+02:60", nullptr, "input is out of range"},
        ParseCase{"2024-03-05T06:07:08Uxx", nullptr, "input contains invalid characters"},
        ParseCase{"2024-03-05T06:07:08+24:00junk", nullptr, "trailing input"},
        ParseCase{"now", nullptr, "input contains invalid characters"},
        ParseCase{"2024-03-05T06:07", nullptr, "premature end of input"}));

}  // namespace
}  // namespace vc
