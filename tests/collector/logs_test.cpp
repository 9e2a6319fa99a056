/*
 * Checks how journal output, one JSON value per line, becomes log items, by handing text straight
 * to the parser without any server. Each line that holds exactly one JSON value gives one item,
 * with its level, unit, message and time taken from top-level string fields or from fallbacks.
 * Other lines are dropped without an error. An item's id is its time in whole milliseconds, a dash
 * and its index among the items kept, so a dropped line leaves no gap.
 */
#include "collector/logs.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace vc {
namespace {

// Puts the collector directory before the name. The call is qualified so that it reaches the
// shared reader and not this function again.
std::string read_fixture(const std::string& name) {
    return vc::testing::read_fixture("collector/" + name);
}

// Vectors compare element by element, so a changed order fails just as a missing source does.
TEST(LogsCollector, SourcesInFixedOrder) {
    EXPECT_EQ(LogsCollector::get_available_sources(),
              (std::vector<std::string>{"journald", "auth.log", "syslog", "nginx_access",
                                        "nginx_error", "dmesg"}));
}

TEST(LogsCollector, PriorityLevels) {
    struct Case {
        const char* priority;
        const char* level;
    };
    // The text is read as a number from 0 to 255, with a leading plus or zeros allowed: "003" is 3
    // and gives ERROR, and "07" is 7 and gives DEBUG. Everything from 7 up to 255 is DEBUG. Text
    // that is no such number, such as "256", "-1" or " 3", falls back to INFO and not to the
    // nearest level.
    const Case cases[] = {
        {"0", "CRIT"},   {"1", "CRIT"},   {"2", "CRIT"},    {"3", "ERROR"},  {"4", "WARN"},
        {"5", "INFO"},   {"6", "INFO"},   {"7", "DEBUG"},   {"8", "DEBUG"},  {"255", "DEBUG"},
        {"07", "DEBUG"}, {"+3", "ERROR"}, {"003", "ERROR"}, {"256", "INFO"}, {"-1", "INFO"},
        {"", "INFO"},    {"+", "INFO"},   {" 3", "INFO"},   {"3 ", "INFO"},  {"3.0", "INFO"},
        {"err", "INFO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.priority);
        EXPECT_EQ(LogsCollector::level_of_priority(c.priority), c.level);
        // The same through a whole journal line.
        std::string line = std::string(R"({"MESSAGE":"m","PRIORITY":")") + c.priority + "\"}";
        auto items = LogsCollector::parse_journalctl_json(line);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].level, c.level);
    }
}

TEST(LogsCollector, RecordedJournalOutput) {
    auto items = LogsCollector::parse_journalctl_json(read_fixture("journal.jsonl"));
    // Eight lines: a hint in plain text and a cut-off entry are skipped.
    ASSERT_EQ(items.size(), 6u);

    // The time has microseconds: 1797405005 seconds and 123456 microseconds. The id keeps
    // 1797405005123 milliseconds, while the timestamp keeps the rest as 123456000 nanoseconds.
    EXPECT_EQ(items[0].id, "1797405005123-0");
    EXPECT_EQ(items[0].timestamp, (Timestamp{1797405005, 123456000}));
    EXPECT_EQ(items[0].level, "INFO");
    EXPECT_EQ(items[0].unit, "ssh.service");
    EXPECT_EQ(items[0].message.substr(0, 30), "Accepted publickey for ubuntu ");
    EXPECT_EQ(items[0].source, "journald");

    // A kernel message has no unit: the identifier stands in. Milliseconds are floored.
    EXPECT_EQ(items[1].id, "1797405006000-1");
    // 999000 nanoseconds are 999 microseconds, just short of a millisecond, so the id ends in 000
    // where rounding would have given 001.
    EXPECT_EQ(items[1].timestamp, (Timestamp{1797405006, 999000}));
    EXPECT_EQ(items[1].level, "ERROR");
    EXPECT_EQ(items[1].unit, "kernel");

    // A message journalctl prints as an array of bytes gives the empty text.
    EXPECT_EQ(items[2].id, "1797405060000-2");
    EXPECT_EQ(items[2].level, "WARN");
    EXPECT_EQ(items[2].unit, "backup.service");
    EXPECT_EQ(items[2].message, "");

    // Numbering goes on across the skipped hint line; non-ASCII text is kept as it came.
    EXPECT_EQ(items[3].id, "1797405061500-3");
    EXPECT_EQ(items[3].level, "DEBUG");
    EXPECT_EQ(items[3].unit, "NetworkManager.service");
    // The bytes are UTF-8 for accented letters and a check mark. Finding them unchanged shows that
    // the text was neither escaped nor re-encoded.
    EXPECT_NE(items[3].message.find("\xc3\xa9t\xc3\xa9 \xe2\x9c\x93"), std::string::npos);

    // A null message (too large to show) gives the empty text.
    EXPECT_EQ(items[4].level, "CRIT");
    EXPECT_EQ(items[4].unit, "postgresql@15-main.service");
    EXPECT_EQ(items[4].message, "");

    // The older layout with blanks around the colons; the cut-off line before it did not count.
    EXPECT_EQ(items[5].id, "1797405064250-5");
    EXPECT_EQ(items[5].unit, "sudo");
    EXPECT_EQ(items[5].level, "INFO");
    // The blanks at the start belong to the message and must survive, although blanks around a
    // whole line are trimmed.
    EXPECT_EQ(items[5].message.substr(0, 9), "  ubuntu ");
}

TEST(LogsCollector, FieldSelection) {
    struct Case {
        const char* name;
        const char* line;
        const char* unit;
        const char* message;
    };
    // The unit is _SYSTEMD_UNIT if that is a string, else SYSLOG_IDENTIFIER if that is one, else
    // "system". An empty string still counts as a string, so it wins over the identifier. A
    // message that is no string becomes empty, and for a repeated key the last value decides even
    // when its type makes it useless.
    const Case cases[] = {
        {"unit wins", R"({"_SYSTEMD_UNIT":"a.service","SYSLOG_IDENTIFIER":"b","MESSAGE":"x"})",
         "a.service", "x"},
        {"identifier when unit is no string", R"({"_SYSTEMD_UNIT":7,"SYSLOG_IDENTIFIER":"b"})", "b",
         ""},
        {"identifier when unit is an array", R"({"_SYSTEMD_UNIT":["a"],"SYSLOG_IDENTIFIER":"b"})",
         "b", ""},
        {"neither", R"({"SYSLOG_IDENTIFIER":null,"MESSAGE":{"a":"b"}})", "system", ""},
        {"empty unit is a string", R"({"_SYSTEMD_UNIT":"","SYSLOG_IDENTIFIER":"b"})", "", ""},
        {"later duplicate wins", R"({"MESSAGE":"first","MESSAGE":"second"})", "system", "second"},
        {"later non-string duplicate wins", R"({"MESSAGE":"first","MESSAGE":1})", "system", ""},
        {"nested keys do not count",
         R"({"x":{"MESSAGE":"inner","_SYSTEMD_UNIT":"inner.service"},"MESSAGE":"outer"})", "system",
         "outer"},
        {"keys in an array do not count", R"([{"MESSAGE":"inner"}])", "system", ""},
        {"a string line is an entry without keys", R"("MESSAGE")", "system", ""},
        {"a number line is an entry without keys", "42", "system", ""},
        {"escapes decoded", R"({"MESSAGE":"a\"b\\c\u00e9\n"})", "system", "a\"b\\c\xc3\xa9\n"},
        {"keys are case-sensitive", R"({"message":"x","_systemd_unit":"u"})", "system", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto items = LogsCollector::parse_journalctl_json(c.line);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].unit, c.unit);
        EXPECT_EQ(items[0].message, c.message);
        // None of these lines has a PRIORITY, so they all show the default level.
        EXPECT_EQ(items[0].level, "INFO");
        EXPECT_EQ(items[0].source, "journald");
    }
}

// The string "3" would give ERROR, so the second line shows that a JSON number is not read as a
// priority at all. The first would be INFO either way.
TEST(LogsCollector, PriorityGivenAsNumberIsInfo) {
    auto items = LogsCollector::parse_journalctl_json(R"({"PRIORITY":6})"
                                                      "\n"
                                                      R"({"PRIORITY":3})");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].level, "INFO");
    EXPECT_EQ(items[1].level, "INFO");
}

TEST(LogsCollector, LinesThatAreNotOneJsonValueAreSkipped) {
    const char* text =
        "{\"MESSAGE\":\"a\"}\r\n"
        "plain text between\n"
        "\n"
        "   \t \n"
        "{\"MESSAGE\":\"b\"} {\"MESSAGE\":\"c\"}\n"  // two values on one line
        "{\"MESSAGE\":\"d\"} trailing\n"
        "{\"MESSAGE\":\"e\",}\n"
        "{\"MESSAGE\":\"\xff\"}\n"                     // not UTF-8 inside a string
        "{\"MESSAGE\":\"\\ud800\"}\n"                  // lone surrogate escape
        "\xc2\xa0 {\"MESSAGE\":\"f\"} \xe3\x80\x80\n"  // Unicode white space trimmed
        "  {\"MESSAGE\":\"g\"}";                       // last line without line feed
    // Three lines survive: a with its carriage return, f between a no-break space and an
    // ideographic space, and g without a final line feed. The rest are blank, are not JSON, or
    // hold more than one value.
    auto items = LogsCollector::parse_journalctl_json(text);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].message, "a");
    EXPECT_EQ(items[1].message, "f");
    EXPECT_EQ(items[2].message, "g");
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::string id = items[i].id;
        // The index follows the last dash, and searching from the end also works for ids whose
        // time is negative. The kept lines must be numbered 0, 1 and 2 despite all those dropped
        // between them.
        EXPECT_EQ(id.substr(id.rfind('-') + 1), std::to_string(i));
    }
    EXPECT_TRUE(LogsCollector::parse_journalctl_json("").empty());
    EXPECT_TRUE(LogsCollector::parse_journalctl_json("-- No entries --\n").empty());
}

// A parser that recursed once per bracket could run out of stack at 100000 levels. The line is
// valid JSON, so it must also be kept, with the message beside the nested value still read.
TEST(LogsCollector, DeeplyNestedLineDoesNotCrash) {
    std::string line =
        "{\"MESSAGE\":\"m\",\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    auto items = LogsCollector::parse_journalctl_json(line);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].message, "m");
}

TEST(LogsCollector, RealtimeTimestamp) {
    struct Case {
        const char* value;  // JSON text of __REALTIME_TIMESTAMP
        Timestamp want;
        const char* id;
    };
    // The value is a string of microseconds, split so that the nanoseconds are never negative: -1
    // becomes second -1 plus 999999000. The id floors the same value to milliseconds, so -1500,
    // which is -1.5 ms, gives -2.
    const Case cases[] = {
        {R"("1000000")", {1, 0}, "1000-0"},
        {R"("0")", {0, 0}, "0-0"},
        {R"("+1500")", {0, 1500000}, "1-0"},
        // Before the epoch: the millisecond part is floored, not truncated.
        {R"("-1")", {-1, 999999000}, "-1-0"},
        {R"("-1500")", {-1, 998500000}, "-2-0"},
        {R"("-1000000")", {-1, 0}, "-1000-0"},
        // The edges of the years 0000 to 9999.
        {R"("-62167219200000000")", {-62167219200, 0}, "-62167219200000-0"},
        {R"("253402300799999999")", {253402300799, 999999000}, "253402300799999-0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The value goes in without added quotes because each case brings its own.
        auto items = LogsCollector::parse_journalctl_json(
            std::string(R"({"__REALTIME_TIMESTAMP":)") + c.value + "}");
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].timestamp, c.want);
        EXPECT_EQ(items[0].id, c.id);
    }
}

TEST(LogsCollector, UnreadableRealtimeTimestampTakesTheCurrentTime) {
    // Each entry brings its own comma, so the empty one leaves a valid line without the key. The
    // others are a JSON number, text that is no whole number, a value one above the largest 64-bit
    // integer, values one microsecond outside the years 0000 to 9999, and the largest 64-bit
    // integer itself, which can be read but lies far outside those years.
    const char* values[] = {
        "",  // key missing
        R"(,"__REALTIME_TIMESTAMP":1000000)",
        R"(,"__REALTIME_TIMESTAMP":"1.5")",
        R"(,"__REALTIME_TIMESTAMP":"")",
        R"(,"__REALTIME_TIMESTAMP":"12ab")",
        R"(,"__REALTIME_TIMESTAMP":"9223372036854775808")",
        R"(,"__REALTIME_TIMESTAMP":"-62167219200000001")",
        R"(,"__REALTIME_TIMESTAMP":"253402300800000000")",
        R"(,"__REALTIME_TIMESTAMP":"9223372036854775807")",
    };
    for (const char* v : values) {
        SCOPED_TRACE(v);
        // The exact time cannot be known, so clock readings before and after the call enclose it.
        Timestamp before = Timestamp::now();
        auto items =
            LogsCollector::parse_journalctl_json(std::string(R"({"MESSAGE":"m")") + v + "}");
        Timestamp after = Timestamp::now();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_LE(before, items[0].timestamp);
        EXPECT_LE(items[0].timestamp, after);
        // The id is worked out from the item's own timestamp, so the two must come from one clock
        // reading. Plain division is enough here, as the current time lies after the epoch.
        std::int64_t ms = items[0].timestamp.seconds * 1000 + items[0].timestamp.nanos / 1000000;
        EXPECT_EQ(items[0].id, std::to_string(ms) + "-0");
    }
}

}  // namespace
}  // namespace vc
