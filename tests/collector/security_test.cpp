/*
 * Fixes the content of the security audit and of the access history sample, both of which are the
 * same whatever server id is passed and vary only in their times. Times are therefore tested by
 * taking a clock reading before and after the call, and everything else against literal values.
 * The last test writes both results as JSON and checks how absent optionals appear.
 */
#include "collector/security.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/json_writer.hpp"

namespace vc {
namespace {

TEST(SecurityCollector, AuditIsTheSameForEveryServerApartFromItsTime) {
    Timestamp before = Timestamp::now();
    SecurityAuditReport a =
        SecurityCollector::perform_audit("6f1d2c3b-0000-4000-8000-000000000001");
    SecurityAuditReport b = SecurityCollector::perform_audit("no-such-server");
    Timestamp after = Timestamp::now();
    // The comparisons allow equality because two clock readings in quick succession may be
    // identical.
    EXPECT_LE(before, a.timestamp);
    EXPECT_LE(a.timestamp, b.timestamp);
    EXPECT_LE(b.timestamp, after);
    // With the times made equal, the comparison of whole records covers all the other fields.
    b.timestamp = a.timestamp;
    EXPECT_EQ(a, b);
}

TEST(SecurityCollector, AuditContents) {
    SecurityAuditReport r = SecurityCollector::perform_audit("");
    EXPECT_EQ(r.score, 88u);
    EXPECT_EQ(r.rating, "B");
    EXPECT_TRUE(r.failed_services.empty());
    EXPECT_TRUE(r.firewall_active);
    EXPECT_EQ(r.firewall_rules_count, 6u);
    EXPECT_EQ(r.recent_failed_attempts, 14u);

    // Gathering ids and statuses into lists lets one comparison check their number, order and
    // content.
    std::vector<std::string> ids, statuses;
    for (const auto& c : r.checks) {
        ids.push_back(c.id);
        statuses.push_back(c.status);
        // Only the warning carries advice, and then both parts of it.
        EXPECT_EQ(c.recommendation.has_value(), c.status == "warn") << c.id;
        EXPECT_EQ(c.remediation_command.has_value(), c.status == "warn") << c.id;
    }
    EXPECT_EQ(ids,
              (std::vector<std::string>{"ssh_root_login", "ssh_password_auth", "firewall_status",
                                        "ssh_port", "unattended_upgrades"}));
    EXPECT_EQ(statuses, (std::vector<std::string>{"pass", "pass", "pass", "warn", "pass"}));
    EXPECT_EQ(r.checks[3].remediation_command,
              "sudo sed -i 's/^#*Port 22/Port 2222/' /etc/ssh/sshd_config && sudo ufw allow "
              "2222/tcp && sudo systemctl reload sshd");

    const std::vector<ListeningPort> ports = {
        {"tcp", 22, "0.0.0.0", "sshd", 842, true},
        {"tcp", 80, "0.0.0.0", "nginx", 1450, true},
        {"tcp", 443, "0.0.0.0", "nginx", 1450, true},
        {"tcp", 5432, "127.0.0.1", "postgres", 1890, false},
        {"tcp", 6379, "127.0.0.1", "redis-server", 2450, false},
    };
    EXPECT_EQ(r.listening_ports, ports);
}

TEST(SecurityCollector, AccessSampleIsDatedBackFromOneClockReading) {
    Timestamp before = Timestamp::now();
    std::vector<AccessRecord> s = SecurityCollector::get_access_history_sample("any");
    Timestamp after = Timestamp::now();
    // This must stop the test on a wrong size, because the code below indexes up to s[5].
    ASSERT_EQ(s.size(), 6u);

    const char* ids[] = {"acc-1", "acc-2", "acc-3", "acc-4", "acc-5", "acc-6"};
    // Ages in seconds, from 12 minutes (720) to 14 hours (50400). They rise from record to record,
    // which makes the sample newest first.
    const std::int64_t ago[] = {720, 1500, 2880, 3000, 10800, 50400};
    // The reading the sample was built from, recovered from the first record.
    Timestamp now{s[0].timestamp.seconds + 720, s[0].timestamp.nanos};
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    for (std::size_t i = 0; i < s.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(s[i].id, ids[i]);
        EXPECT_EQ(s[i].timestamp, (Timestamp{now.seconds - ago[i], now.nanos}));
        if (i > 0) {
            EXPECT_LT(s[i].timestamp, s[i - 1].timestamp);  // newest first
        }
    }
    // 50400 - 720 = 49680, a check that does not depend on the recovered `now`.
    EXPECT_EQ(s[0].timestamp.seconds - s[5].timestamp.seconds, 49680);

    std::vector<std::string> kinds;
    for (const auto& r : s) kinds.push_back(r.kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"login_success", "sudo", "login_failed",
                                               "login_failed", "login_success", "sudo"}));
    EXPECT_EQ(s[0].duration_seconds, 720u);
    EXPECT_EQ(s[4].duration_seconds, 1840u);
    // Only the two successful logins have a duration; sudo events and failed logins have none.
    for (std::size_t i : {1u, 2u, 3u, 5u}) {
        EXPECT_FALSE(s[i].duration_seconds) << ids[i];
    }
    // Only failed logins failed.
    for (const auto& r : s) {
        EXPECT_EQ(r.success, r.kind != "login_failed") << r.id;
    }
    // A sudo event carries the terminal as its origin and the command as its method.
    EXPECT_EQ(s[1].ip, "local (pts/0)");
    EXPECT_EQ(s[1].method, "/usr/bin/systemctl restart nginx");
    EXPECT_EQ(s[5].ip, "local (pts/1)");
    EXPECT_EQ(s[5].method, "/usr/bin/apt update");
}

// Counts matches of `part` in `text`. The search resumes one character after each hit, so
// overlapping matches count too: "aa" occurs twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(SecurityCollector, JsonFormWritesAbsentValuesAsNull) {
    SecurityAuditReport r = SecurityCollector::perform_audit("x");
    // A fixed time makes the end of the body predictable; 250000000 nanoseconds appear as ".250".
    r.timestamp = Timestamp{1797405005, 250000000};
    std::string body = r.body();
    EXPECT_EQ(body.substr(0, 51), R"({"score":88,"rating":"B","checks":[{"id":"ssh_root_)");
    // Four of the five checks are not warnings. The closing brace in the pattern also shows that
    // these two keys end each object.
    EXPECT_EQ(count(body, R"("recommendation":null,"remediation_command":null})"), 4u);
    EXPECT_EQ(count(body, R"("pid":)"), 5u);
    EXPECT_EQ(count(body, R"("pid":null)"), 0u);
    std::string tail = R"(],"failed_services":[],"firewall_active":true,"firewall_rules_count":6,)"
                       R"("recent_failed_attempts":14,"timestamp":"2026-12-16T07:10:05.250Z"})";
    // The sizes are unsigned, so a body shorter than `tail` would make the subtraction below wrap
    // around.
    ASSERT_GE(body.size(), tail.size());
    EXPECT_EQ(body.substr(body.size() - tail.size()), tail);

    std::string sample = json::to_json(SecurityCollector::get_access_history_sample("x"));
    // Four nulls and the two numbers below account for all six records.
    EXPECT_EQ(count(sample, R"("duration_seconds":null})"), 4u);
    EXPECT_EQ(count(sample, R"("duration_seconds":720})"), 1u);
    EXPECT_EQ(count(sample, R"("duration_seconds":1840})"), 1u);
}

}  // namespace
}  // namespace vc
