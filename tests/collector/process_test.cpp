#include "collector/process.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace vc {
namespace {

std::string read_fixture(const std::string& name) {
    return vc::testing::read_fixture("collector/" + name);
}

ProcessItem item(std::uint32_t pid, std::uint32_t ppid, std::string user, float cpu, float mem,
                 std::uint64_t rss, std::string state, std::string started, std::string command) {
    return ProcessItem{
        pid, ppid, user, cpu, mem, rss, std::move(state), std::move(started), std::move(command)};
}

TEST(ProcessCollector, RecordedListingOfThisMachine) {
    auto items = ProcessCollector::parse_ps_output(read_fixture("ps_eo_recent.txt"));
    ASSERT_EQ(items.size(), 9u);
    // Order of the rows is kept (ps sorted them by CPU share).
    EXPECT_EQ(items[0], item(12274, 1, "root", 86.2f, 0.2f, 64764ull * 1024, "R", "07:23:59",
                             "/root/.pyenv/versions/3.11.7/bin/python3 -c import time "
                             "x=bytearray(50*1024*1024) for i in range(10**8): pass "
                             "time.sleep(1004)"));
    EXPECT_EQ(items[2], item(12277, 12272, "nobody", 0.3f, 0.0f, 1904ull * 1024, "S", "07:23:59",
                             "sleep 1002"));
    // Runs of blanks inside the command collapse to one.
    EXPECT_EQ(items[3].command, "sh -c sleep 1003; : \"two spaces\"");
    // Kernel threads: no resident memory, bracketed names, state with a modifier.
    EXPECT_EQ(items[6],
              item(308, 2, "root", 0.0f, 0.0f, 0, "I<", "07:15:59", "[kworker/7:1H-kblockd]"));
    EXPECT_EQ(items[8].pid, 12276u);
}

TEST(ProcessCollector, StartOfProcessOlderThanADayKeepsMonthAndDay) {
    // ps prints "  Mmm dd" for these; the day must not leak into the command.
    auto items = ProcessCollector::parse_ps_output(read_fixture("ps_eo_older_than_a_day.txt"));
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[0], item(12272, 1, "root", 0.1f, 0.0f, 3660ull * 1024, "S", "Dec 13",
                             "runuser -u nobody -- sleep 1002"));
    EXPECT_EQ(items[1].started, "Dec 13");
    EXPECT_EQ(items[1].command, "[rcu_preempt]");
    // Month names of another locale are recognised by having no digit.
    auto de = ProcessCollector::parse_ps_output(
        "h\n1 0 root 0.0 0.1 512 Ss Dez 05 /sbin/init\n"
        "2 0 root 0.0 0.1 512 Ss 10:00 13 is a command\n"
        "3 0 root 0.0 0.1 512 Ss - 13 is a command\n"
        "4 0 root 0.0 0.1 512 Ss d\xc3\xa9"
        "c. 31 /usr/sbin/cron -f\n");
    ASSERT_EQ(de.size(), 4u);
    EXPECT_EQ(de[0].started, "Dez 05");
    EXPECT_EQ(de[0].command, "/sbin/init");
    EXPECT_EQ(de[1].started, "10:00");
    EXPECT_EQ(de[1].command, "13 is a command");
    EXPECT_EQ(de[2].started, "-");
    EXPECT_EQ(de[2].command, "13 is a command");
    EXPECT_EQ(de[3].started,
              "d\xc3\xa9"
              "c. 31");
    EXPECT_EQ(de[3].command, "/usr/sbin/cron -f");
}

TEST(ProcessCollector, RowsAreReadByPositionAndShortRowsSkipped) {
    const char* text =
        "PID PPID USER %CPU %MEM RSS STAT START COMMAND\n"
        "  1 0 root 0.0 0.1 512 Ss 10:00 /sbin/init   splash  \r\n"
        "\n"
        "   \t  \n"
        "2 1 root 0.0 0.1 512 S 10:00\n"  // eight columns
        "x -3 daemon cpu 1,5 12k D 10:01 worker\n"
        "4294967296 +7 u 1e2 -0.5 +2 Z 10:02 a\tb\n"
        "5 1 svc 0.0 0.0 0 S Dec 07\n";  // the day is the only command word left
    auto items = ProcessCollector::parse_ps_output(text);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0], item(1, 0, "root", 0.0f, 0.1f, 524288, "Ss", "10:00", "/sbin/init splash"));
    // Unreadable numbers become zeros; the row still gives an item.
    EXPECT_EQ(items[1], item(0, 0, "daemon", 0.0f, 0.0f, 0, "D", "10:01", "worker"));
    EXPECT_EQ(items[2], item(0, 7, "u", 100.0f, -0.5f, 2048, "Z", "10:02", "a b"));
    EXPECT_EQ(items[3].started, "Dec");
    EXPECT_EQ(items[3].command, "07");
}

TEST(ProcessCollector, HeaderAloneOrEmptyGivesNoItems) {
    EXPECT_TRUE(ProcessCollector::parse_ps_output("").empty());
    EXPECT_TRUE(ProcessCollector::parse_ps_output(
                    "  PID  PPID USER     %CPU %MEM   RSS STAT  STARTED COMMAND\n")
                    .empty());
    // The first line is skipped unread, even when it looks like a row.
    EXPECT_TRUE(ProcessCollector::parse_ps_output("1 0 root 0.0 0.1 512 Ss 10:00 init").empty());
}

TEST(ProcessCollector, FallbackListingIsReadByItsOwnColumns) {
    // `ps aux` prints user, pid, %cpu, %mem, vsz, rss, tty, stat, start, time, command.
    auto items = ProcessCollector::parse_ps_output(read_fixture("ps_aux.txt"));
    ASSERT_EQ(items.size(), 7u);
    const ProcessItem& sleep = items[2];
    EXPECT_EQ(sleep.pid, 12271u);
    EXPECT_EQ(sleep.ppid, 0u);  // not in this listing
    EXPECT_EQ(sleep.user, "root");
    EXPECT_FLOAT_EQ(sleep.cpu_percent, 0.3f);
    EXPECT_FLOAT_EQ(sleep.mem_percent, 0.0f);
    EXPECT_EQ(sleep.mem_rss_bytes, 1756u * 1024u);
    EXPECT_EQ(sleep.state, "S");
    EXPECT_EQ(sleep.started, "07:23");
    EXPECT_EQ(sleep.command, "sleep 1001");
    EXPECT_EQ(items[3].command, "runuser -u nobody -- sleep 1002");
    EXPECT_EQ(items[0].command, "[rcu_preempt]");
}

// The order follows the figures answered, whatever order the lines came in: ps's --sort reads
// unrounded figures (7.04 before 7.06 printed as 7.0 and 7.1), and /proc has no sort at all.
TEST(ProcessCollector, BusiestFirstByCpuThenMemoryThenPid) {
    const float nan = std::nanf("");
    struct Row {
        std::uint32_t pid;
        float cpu;
        float mem;
    };
    const std::vector<Row> given = {
        {40, 7.0f, 0.1f}, {12, 7.1f, 0.0f}, {9, 0.0f, 2.5f},  {30, 7.0f, 0.1f},
        {3, 0.0f, 2.5f},  {8, nan, 9.0f},   {7, 130.0f, 0.0f}, {5, 0.0f, nan},
        {6, 0.0f, 0.0f},
    };
    std::vector<ProcessItem> items;
    for (const Row& r : given) items.push_back(item(r.pid, 1, "u", r.cpu, r.mem, 0, "S", "-", "c"));
    ProcessCollector::order_busiest_first(items);
    std::vector<std::uint32_t> pids;
    for (const auto& p : items) pids.push_back(p.pid);
    // A share that is no number counts lowest: below 0.0.
    EXPECT_EQ(pids, (std::vector<std::uint32_t>{7, 12, 30, 40, 3, 9, 6, 5, 8}));
}

}  // namespace
}  // namespace vc
