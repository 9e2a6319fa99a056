/*
 * Checks how the text of /proc/loadavg and /proc/meminfo becomes LoadAvg and MemInfo records. Both
 * parsers are static functions from text to record, so the tests feed them literals or recorded
 * fixtures and need no live /proc. Neither reports failure: in these cases a missing, malformed or
 * oversized integer becomes 0 and the other fields are still read. Tables compare whole records,
 * while infinities and NaN are checked field by field.
 */
#include "collector/proc.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace vc {
namespace {

std::string read_fixture(const std::string& name) {
    return vc::testing::read_fixture("collector/" + name);
}

struct LoadCase {
    const char* text;
    LoadAvg want;
};

TEST(ProcParserLoadavg, ReadsLoadsAndProcessTotal) {
    // Fields are split at blanks and read by position, so a bad field becomes 0 without shifting
    // its neighbours: "1.5 x 2" gives 1.5, 0, 2. A fourth field without a slash counts whole (7),
    // while "1/ 40" has nothing after its slash and gives 0. 4294967296 is one more than 32 bits
    // hold and gives 0 instead of wrapping.
    const LoadCase cases[] = {
        // Recorded from this machine's /proc/loadavg.
        {"0.20 0.27 0.14 1/177 9059\n", {0.20f, 0.27f, 0.14f, 177}},
        {"0.52 0.58 0.59 2/345 678", {0.52f, 0.58f, 0.59f, 345}},
        {"", {0.0f, 0.0f, 0.0f, 0}},
        {"   \n", {0.0f, 0.0f, 0.0f, 0}},
        {"1.5 x 2", {1.5f, 0.0f, 2.0f, 0}},
        {"1 2 3 7", {1.0f, 2.0f, 3.0f, 7}},
        {"1 2 3 3/", {1.0f, 2.0f, 3.0f, 0}},
        {"1 2 3 3/-1", {1.0f, 2.0f, 3.0f, 0}},
        {"1 2 3 3/+12", {1.0f, 2.0f, 3.0f, 12}},
        // Only the part after the last slash counts.
        {"1 2 3 1/2/9", {1.0f, 2.0f, 3.0f, 9}},
        {"1 2 3 1/4294967296", {1.0f, 2.0f, 3.0f, 0}},
        {"1 2 3 1/4294967295", {1.0f, 2.0f, 3.0f, 4294967295u}},
        {"1 2 3 1/ 40", {1.0f, 2.0f, 3.0f, 0}},
        {"\t2.5e1\t+.5  -1.  4/5\r\n", {25.0f, 0.5f, -1.0f, 5}},
        {"1,5 . e1 1/1", {0.0f, 0.0f, 0.0f, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ProcParser::parse_loadavg(c.text), c.want);
    }
}

TEST(ProcParserLoadavg, AcceptsInfAndNanWordsInAnyCase) {
    LoadAvg got = ProcParser::parse_loadavg("INF -Infinity nAn 0/0");
    EXPECT_TRUE(std::isinf(got.load_1m) && got.load_1m > 0);
    EXPECT_TRUE(std::isinf(got.load_5m) && got.load_5m < 0);
    // NaN is unequal even to itself, so comparing the whole record with an expected one could not
    // work here.
    EXPECT_TRUE(std::isnan(got.load_15m));
    // Words that only start like them are no numbers.
    EXPECT_EQ(ProcParser::parse_loadavg("infinit nan(1) 1e 0/0"), (LoadAvg{0, 0, 0, 0}));
}

TEST(ProcParserLoadavg, OutOfRangeLoadsOverflowAndUnderflow) {
    // Unlike the process total, a load out of range is not zeroed. 1e39 is above the largest
    // float, about 3.4e38, and becomes infinity; 1e-50 is below the smallest subnormal, about
    // 1.4e-45, and becomes 0.
    LoadAvg got = ProcParser::parse_loadavg("1e39 1e-50 -1e400 0/0");
    EXPECT_TRUE(std::isinf(got.load_1m) && got.load_1m > 0);
    EXPECT_EQ(got.load_5m, 0.0f);
    EXPECT_TRUE(std::isinf(got.load_15m) && got.load_15m < 0);
}

TEST(ProcParserMeminfo, RealMeminfoOfThisMachine) {
    // Recorded values: MemTotal 24682084, MemAvailable 24269156, no swap.
    MemInfo got = ProcParser::parse_meminfo(read_fixture("meminfo.txt"));
    EXPECT_EQ(got.mem_total, 24682084ull * 1024);
    // Used memory is total minus available: 412928 kB, times 1024 for bytes.
    EXPECT_EQ(got.mem_used, (24682084ull - 24269156ull) * 1024);
    EXPECT_EQ(got.swap_total, 0u);
    EXPECT_EQ(got.swap_used, 0u);
}

struct MemCase {
    const char* name;
    const char* text;
    MemInfo want;
};

TEST(ProcParserMeminfo, Table) {
    // `want` lists used before total, first for memory and then for swap. Used never drops below
    // zero: 800 kB total with 900 kB available gives 0 used, not a wrapped unsigned value. Without
    // a MemAvailable line the whole total counts as used.
    const MemCase cases[] = {
        {"empty", "", {0, 0, 0, 0}},
        {"swap in use",
         "MemTotal:       16318480 kB\r\nMemFree:  1 kB\r\nMemAvailable:   12000000 kB\r\n"
         "SwapTotal:       2097148 kB\r\nSwapFree:        2000000 kB\r\n",
         {(16318480ull - 12000000ull) * 1024, 16318480ull * 1024, (2097148ull - 2000000ull) * 1024,
          2097148ull * 1024}},
        {"available above total", "MemTotal: 800 kB\nMemAvailable: 900 kB\n", {0, 819200, 0, 0}},
        {"free swap above total", "SwapTotal: 10 kB\nSwapFree: 11 kB", {0, 0, 0, 10240}},
        {"no unit", "MemTotal: 100", {102400, 102400, 0, 0}},
        {"key without colon ignored", "MemTotal 100\nMemAvailable: 0", {0, 0, 0, 0}},
        {"key compared exactly", "memtotal: 100\n MemTotal:: 5\nMemTotalX: 7", {0, 0, 0, 0}},
        {"last occurrence counts",
         "MemTotal: 100\nMemTotal: 200\nMemAvailable: 50",
         {150 * 1024, 200 * 1024, 0, 0}},
        {"unreadable value counts as 0", "MemTotal: 100\nMemTotal: -5 kB", {0, 0, 0, 0}},
        {"missing value counts as 0", "MemTotal: 100\nMemTotal:", {0, 0, 0, 0}},
        {"leading blanks and plus sign", "   MemTotal:\t+4 kB\n", {4096, 4096, 0, 0}},
        {"count too large for bytes saturates",
         "MemTotal: 18446744073709551615 kB",
         {UINT64_MAX, UINT64_MAX, 0, 0}},
        {"count beyond u64 is no number", "MemTotal: 18446744073709551616 kB", {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProcParser::parse_meminfo(c.text), c.want);
    }
}

}  // namespace
}  // namespace vc
