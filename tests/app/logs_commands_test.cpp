// get_logs through the dispatcher against the loopback sshd, with journalctl and dmesg stubs
// printing recorded output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "ssh/quote.hpp"
#include "support/app_fixture.hpp"
#include "support/fixtures.hpp"
#include "support/sshd_fixture.hpp"

using nlohmann::json;
using vc::test::AppFixture;
using vc::test::ClosedPort;
using vc::test::SshdFixture;
using vc::test::SshUser;
using vc::testing::read_fixture;

namespace {

class LogsCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SshdFixture::get(); }

    void SetUp() override {
        server_ = SshdFixture::get().server(SshUser::Key);
        app_.save_server(server_);
        journal_log_ = app_.shared_log("journalctl.log");
    }
    void TearDown() override {
        for (const char* tool : {"journalctl", "dmesg"}) {
            std::filesystem::remove(SshdFixture::get().stub_dir() + "/" + tool);
        }
    }

    void stub_journal(std::string_view output) {
        SshdFixture::get().add_stub("journalctl", vc::test::recording_stub(journal_log_, output));
    }

    json args(std::string source, std::uint32_t limit, json filter = nullptr,
              json search = nullptr) const {
        json a = {{"serverId", server_.id}, {"source", source}, {"limit", limit}};
        if (!filter.is_null()) a["filterLevel"] = filter;
        if (!search.is_null()) a["search"] = search;
        return a;
    }

    json logs(const json& a) {
        auto r = app_.invoke("get_logs", a);
        EXPECT_TRUE(r.ok()) << r.error().message;
        return r.ok() ? json::parse(*r) : json::array();
    }

    static std::vector<std::string> messages(const json& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i["message"]);
        return out;
    }

    std::string journal_calls() const { return AppFixture::read_log(journal_log_); }

    AppFixture app_;
    vc::ServerConfig server_;
    std::string journal_log_;
};

TEST_F(LogsCommands, JournalJsonIsParsedAndFilteredByLevelAndSearch) {
    stub_journal(read_fixture("remote/journalctl-json.txt"));

    auto all = logs(args("journald", 200));
    EXPECT_EQ(journal_calls(), "[-n][200][-o][json][--no-pager]\n");
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1]["level"], "ERROR");
    EXPECT_EQ(all[1]["unit"], "nginx.service");
    EXPECT_EQ(all[1]["source"], "journald");
    EXPECT_EQ(all[3]["unit"], "kernel");

    // The level filter ignores ASCII case; the search looks at the message, then the unit.
    auto errors = logs(args("journald", 200, "error"));
    EXPECT_EQ(messages(errors),
              (std::vector<std::string>{"bind() to 0.0.0.0:80 failed (98: Address already in use)",
                                        all[3]["message"]}));
    auto by_unit = logs(args("journald", 200, nullptr, "BACKUP.serv"));
    ASSERT_EQ(by_unit.size(), 1u);
    EXPECT_EQ(by_unit[0]["message"], "disk usage above 85% on /var");
    auto both = logs(args("journald", 200, "ERROR", "nginx"));
    ASSERT_EQ(both.size(), 1u);
    EXPECT_EQ(both[0]["unit"], "nginx.service");
}

TEST_F(LogsCommands, LineCountIsClampedToTenThroughFiveHundred) {
    // A journal that answers one entry: one that answers nothing on a server without systemd
    // says so instead (below).
    const std::string journal = read_fixture("remote/journalctl-json.txt");
    stub_journal(journal.substr(0, journal.find('\n') + 1));
    for (auto [limit, asked] : {std::pair{0u, 10u},
                                {10u, 10u},
                                {11u, 11u},
                                {500u, 500u},
                                {501u, 500u},
                                {100000u, 500u}}) {
        std::filesystem::resize_file(journal_log_, 0);
        auto items = logs(args("journald", limit));
        EXPECT_EQ(items.size(), 1u);
        EXPECT_EQ(journal_calls(), "[-n][" + std::to_string(asked) + "][-o][json][--no-pager]\n")
            << "limit " << limit;
    }
}

// This machine, like many containers, does not run systemd: its journalctl (real, or a
// stand-in answering as quietly) finds no journal, and the journal source says why.
TEST_F(LogsCommands, JournalOfAServerWithoutSystemdSaysSo) {
    if (std::filesystem::exists("/run/systemd/system")) GTEST_SKIP() << "systemd runs here";
    struct Case {
        const char* what;
        const char* stub;  // nullptr: the machine's own journalctl
    };
    const Case cases[] = {
        {"the real journalctl", nullptr},
        {"a journalctl printing nothing", "#!/bin/sh\nexit 0\n"},
        {"a journalctl saying there are no files",
         "#!/bin/sh\necho 'No journal files were found.' >&2\n"},
        {"no journalctl at all", "#!/bin/sh\necho 'sh: journalctl: not found' >&2\nexit 127\n"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(SshdFixture::get().stub_dir() + "/journalctl");
        if (c.stub) SshdFixture::get().add_stub("journalctl", c.stub);
        auto r = app_.invoke("get_logs", args("journald", 100));
        ASSERT_FALSE(r.ok()) << c.what << ": " << *r;
        EXPECT_EQ(r.error().message,
                  "This server does not run systemd, so it has no journal to read.")
            << c.what;
    }
    // Alike whatever the account's login shell or tools.
    SshdFixture::get().add_stub("journalctl", "#!/bin/sh\nexit 0\n");
    for (SshUser user : vc::test::kRealWorldUsers) {
        auto s = SshdFixture::get().server(user);
        s.id = "journal-" + SshdFixture::username(user);
        app_.save_server(s);
        auto a = args("journald", 100);
        a["serverId"] = s.id;
        auto r = app_.invoke("get_logs", a);
        ASSERT_FALSE(r.ok()) << s.username << ": " << *r;
        EXPECT_EQ(r.error().message,
                  "This server does not run systemd, so it has no journal to read.")
            << s.username;
    }
    // Entries that are there are read all the same, and the other sources are not concerned.
    stub_journal(read_fixture("remote/journalctl-json.txt"));
    EXPECT_FALSE(logs(args("journald", 100)).empty());
    auto nginx = app_.invoke("get_logs", args("nginx_error", 100));
    ASSERT_FALSE(nginx.ok()) << *nginx;
    EXPECT_EQ(nginx.error().message,
              "Cannot open '/var/log/nginx/error.log' for reading: No such file or directory.");
}

// A unit's journal (the service list's log drawer) on the same server: journalctl answers
// "-- No entries --" there as for a unit that never logged, and the drawer says why instead.
// Where a journal is there (left from a boot with systemd) a quiet unit is just empty.
TEST_F(LogsCommands, UnitJournalOfAServerWithoutSystemdSaysSo) {
    if (std::filesystem::exists("/run/systemd/system")) GTEST_SKIP() << "systemd runs here";
    struct Case {
        const char* what;
        const char* stub;  // nullptr: the machine's own journalctl
        bool says_no_systemd;
    };
    const Case cases[] = {
        {"the real journalctl", nullptr, true},
        {"a journalctl without journal files",
         "#!/bin/sh\necho '-- No entries --'\necho 'No journal files were found.' >&2\n", true},
        {"no journalctl at all", "#!/bin/sh\necho 'sh: journalctl: not found' >&2\nexit 127\n",
         true},
        {"a journal without entries of the unit", "#!/bin/sh\necho '-- No entries --'\n", false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(SshdFixture::get().stub_dir() + "/journalctl");
        if (c.stub) SshdFixture::get().add_stub("journalctl", c.stub);
        for (SshUser user : {SshUser::Key, SshUser::Chatty, SshUser::Fish}) {
            auto s = SshdFixture::get().server(user);
            s.id = "unit-journal-" + SshdFixture::username(user);
            app_.save_server(s);
            auto a = args("nginx.service", 100);
            a["serverId"] = s.id;
            auto r = app_.invoke("get_logs", a);
            ASSERT_EQ(r.ok(), !c.says_no_systemd)
                << c.what << ", " << s.username << ": " << (r.ok() ? *r : r.error().message);
            if (c.says_no_systemd) {
                EXPECT_EQ(r.error().message,
                          "This server does not run systemd, so it has no journal to read.")
                    << c.what << ", " << s.username;
            } else {
                // journalctl's "-- No entries --" is no entry.
                EXPECT_EQ(*r, "[]") << c.what << ", " << s.username;
            }
        }
    }
    // A unit's entries are read all the same. The journal read in place of a missing file
    // says the same when it has nothing, which is no entry either.
    stub_journal(read_fixture("remote/journalctl-unit-nginx.txt"));
    EXPECT_EQ(logs(args("nginx.service", 100)).size(), 4u);
    stub_journal("-- No entries --\n");
    EXPECT_TRUE(logs(args("syslog", 100)).empty());
}

TEST_F(LogsCommands, PlainTextLinesBecomeRecordsWithLevelsFromTheirWords) {
    // No /var/log/syslog on this machine: the command falls back to the journal.
    ASSERT_FALSE(std::filesystem::exists("/var/log/syslog"));
    stub_journal(read_fixture("remote/journalctl-syslog.txt"));

    auto items = logs(args("syslog", 50));
    EXPECT_EQ(journal_calls(), "[-n][50][--no-pager]\n");
    ASSERT_EQ(items.size(), 7u);
    const std::string first_id = items[0]["id"];
    const std::string ms = first_id.substr(0, first_id.find('-'));
    std::vector<std::string> ids, levels;
    for (const auto& i : items) {
        ids.push_back(i["id"]);
        levels.push_back(i["level"]);
        EXPECT_EQ(i["timestamp"], items[0]["timestamp"]);
        EXPECT_EQ(i["unit"], "syslog");
        EXPECT_EQ(i["source"], "syslog");
    }
    // Blank lines keep their numbers; a CR before the LF is not part of the message.
    EXPECT_EQ(ids, (std::vector<std::string>{ms + "-0", ms + "-2", ms + "-3", ms + "-4", ms + "-5",
                                             ms + "-6", ms + "-8"}));
    EXPECT_EQ(items[0]["message"],
              "Dec 16 08:01:12 web-01 systemd[1]: Started session-41.scope - Session 41 of User "
              "deploy.");
    EXPECT_EQ(levels, (std::vector<std::string>{"INFO", "INFO", "INFO", "ERROR", "WARN", "ERROR",
                                                "ERROR"}));

    // The search is lower-cased as Unicode and keeps its blanks; the level filter comes first.
    EXPECT_EQ(logs(args("syslog", 50, nullptr, "réseau")).size(), 1u);
    auto blank_fail = logs(args("syslog", 50, nullptr, " fail"));
    ASSERT_EQ(blank_fail.size(), 2u);
    for (const auto& [item, suffix] : {std::pair{blank_fail[0], "-4"}, {blank_fail[1], "-8"}}) {
        const std::string id = item["id"];
        EXPECT_EQ(id.substr(id.find('-')), suffix);
    }
    EXPECT_EQ(logs(args("syslog", 50, "WARN", "warn")).size(), 1u);
    // The unit is never searched in text records.
    EXPECT_TRUE(logs(args("syslog", 50, nullptr, "syslog")).empty());
}

TEST_F(LogsCommands, LevelAndSearchFiltersThatKeepEverything) {
    stub_journal(read_fixture("remote/journalctl-syslog.txt"));
    const json keep_all[] = {"ALL", "", nullptr};
    for (const auto& f : keep_all) {
        EXPECT_EQ(logs(args("syslog", 50, f)).size(), 7u) << f.dump();
    }
    EXPECT_TRUE(logs(args("syslog", 50, "all")).empty());
    EXPECT_TRUE(logs(args("syslog", 50, " ERROR")).empty());  // not trimmed
    EXPECT_EQ(logs(args("syslog", 50, nullptr, "   ")).size(), 7u);
    EXPECT_EQ(logs(args("syslog", 50, nullptr, "")).size(), 7u);
}

TEST_F(LogsCommands, JournaldWithoutJsonOutputIsReadAsText) {
    stub_journal("-- No entries --\n");
    auto items = logs(args("journald", 10));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["unit"], "journald");
    EXPECT_EQ(items[0]["source"], "journald");
    EXPECT_EQ(items[0]["level"], "INFO");
}

TEST_F(LogsCommands, OtherNamesReadThatUnitsJournalQuoted) {
    stub_journal(read_fixture("remote/journalctl-unit-nginx.txt"));
    auto items = logs(args("nginx.service", 100));
    EXPECT_EQ(journal_calls(), "[-u][nginx.service][-n][100][--no-pager]\n");
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[1]["level"], "ERROR");
    EXPECT_EQ(items[2]["level"], "INFO");  // "FAILURE" holds neither "failed" nor "error"
    EXPECT_EQ(items[0]["unit"], "nginx.service");

    // A name is one word however it is spelt; a capital S makes it a unit name, not "syslog".
    for (const std::string name : {"Syslog", "my unit's $(id) `x`; true", "-n"}) {
        std::filesystem::resize_file(journal_log_, 0);
        auto named = logs(args(name, 100));
        EXPECT_EQ(journal_calls(), "[-u][" + name + "][-n][100][--no-pager]\n");
        ASSERT_FALSE(named.empty());
        EXPECT_EQ(named[0]["source"], name);
    }
}

TEST_F(LogsCommands, DmesgAndMissingLogFiles) {
    const std::string dmesg_log = app_.shared_log("dmesg.log");
    SshdFixture::get().add_stub(
        "dmesg", vc::test::recording_stub(dmesg_log, read_fixture("remote/dmesg-T.txt")));
    auto kernel = logs(args("dmesg", 2));
    EXPECT_EQ(AppFixture::read_log(dmesg_log), "[-T]\n");
    ASSERT_EQ(kernel.size(), 4u);  // the stub's four lines are fewer than ten
    EXPECT_EQ(kernel[1]["level"], "WARN");
    EXPECT_EQ(kernel[0]["unit"], "dmesg");

    // No nginx here: a file that is not there is no empty log, and the source says so.
    ASSERT_FALSE(std::filesystem::exists("/var/log/nginx/access.log"));
    for (const char* which : {"access", "error"}) {
        auto r = app_.invoke("get_logs", args(std::string("nginx_") + which, 100));
        ASSERT_FALSE(r.ok()) << *r;
        EXPECT_EQ(r.error().message, std::string("Cannot open '/var/log/nginx/") + which +
                                         ".log' for reading: No such file or directory.");
    }
}

// Sources that could not be read say why in one line; an empty list means no entries.
TEST_F(LogsCommands, UnreadableSourcesSayWhy) {
    const std::string dmesg_log = app_.shared_log("dmesg.log");
    const std::string restricted =
        "Cannot read the kernel log: read kernel buffer failed: Operation not permitted (this "
        "server lets only root and accounts with CAP_SYSLOG read it: kernel.dmesg_restrict=1).";
    struct Case {
        const char* what;
        std::string dmesg;  // the stand-in
        std::string error;  // empty: an empty list
    };
    const Case cases[] = {
        // Recorded from util-linux's dmesg as a user other than root, kernel.dmesg_restrict=1:
        // both forms refuse the same way.
        {"dmesg refused",
         "#!/bin/sh\ncat >&2 <<'EOF'\n" + read_fixture("remote/dmesg-restricted.stderr.txt") +
             "EOF\nexit 1\n",
         restricted},
        // BusyBox's dmesg knows no -T and says so; the plain form then refuses.
        {"BusyBox dmesg refused",
         "#!/bin/sh\nif [ \"$1\" = -T ]; then echo \"dmesg: invalid option -- 'T'\" >&2; exit 1; "
         "fi\ncat >&2 <<'EOF'\n" +
             read_fixture("remote/busybox-dmesg-restricted.stderr.txt") + "EOF\nexit 1\n",
         "Cannot read the kernel log: klogctl: Operation not permitted (this server lets only "
         "root and accounts with CAP_SYSLOG read it: kernel.dmesg_restrict=1)."},
        {"an empty ring buffer", "#!/bin/sh\nexit 0\n", ""},
    };
    for (const auto& c : cases) {
        SshdFixture::get().add_stub("dmesg", c.dmesg);
        auto r = app_.invoke("get_logs", args("dmesg", 100));
        ASSERT_EQ(r.ok(), c.error.empty()) << c.what << ": " << (r.ok() ? *r : r.error().message);
        if (!c.error.empty()) {
            EXPECT_EQ(r.error().message, c.error) << c.what;
        } else {
            EXPECT_EQ(*r, "[]") << c.what;
        }
    }

    // The real dmesg where this machine restricts it (Debian's default), for an account that
    // is not root.
    std::filesystem::remove(SshdFixture::get().stub_dir() + "/dmesg");
    std::ifstream restrict_file("/proc/sys/kernel/dmesg_restrict");
    char restricted_here = '0';
    restrict_file >> restricted_here;
    if (restricted_here == '1') {
        auto r = app_.invoke("get_logs", args("dmesg", 100));
        ASSERT_FALSE(r.ok()) << *r;
        EXPECT_EQ(r.error().message, restricted);
    }
}

// No /var/log/syslog on this machine and no journal to read instead: the real tail and
// journalctl (GNU's tail for the key account, BusyBox's for the other).
TEST_F(LogsCommands, SyslogWithoutFileOrJournalSaysWhy) {
    ASSERT_FALSE(std::filesystem::exists("/var/log/syslog"));
    auto journal = vc::test::run_local({"journalctl", "-n", "1", "--no-pager"});
    if (journal.err.find("No journal files were found.") == std::string::npos) {
        GTEST_SKIP() << "this machine has a journal";
    }
    const struct {
        SshUser user;
        const char* error;
    } cases[] = {
        {SshUser::Key,
         "Cannot open '/var/log/syslog' for reading: No such file or directory; the journal to "
         "fall back on: No journal files were found."},
        {SshUser::BusyboxTools,
         "Can't open '/var/log/syslog': No such file or directory; the journal to fall back on: "
         "No journal files were found."},
    };
    for (const auto& c : cases) {
        auto s = SshdFixture::get().server(c.user);
        s.id = "syslog-" + SshdFixture::username(c.user);
        app_.save_server(s);
        auto a = args("syslog", 100);
        a["serverId"] = s.id;
        auto r = app_.invoke("get_logs", a);
        ASSERT_FALSE(r.ok()) << s.username << ": " << *r;
        EXPECT_EQ(r.error().message, c.error) << s.username;
    }
    // Without journalctl at all, the shell's words say so (its lead-in removed).
    SshdFixture::get().add_stub("journalctl",
                                "#!/bin/sh\necho 'sh: 1: journalctl: not found' >&2\nexit 127\n");
    auto r = app_.invoke("get_logs", args("auth.log", 100));
    ASSERT_FALSE(r.ok()) << *r;
    EXPECT_EQ(r.error().message,
              "Cannot open '/var/log/auth.log' for reading: No such file or directory; the "
              "journal to fall back on: journalctl: not found.");
}

TEST_F(LogsCommands, DmesgThatRefusesTimeStampsFallsBackToThePlainForm) {
    const std::string dmesg_log = app_.shared_log("dmesg.log");
    const std::string lines = app_.shared_log("dmesg-lines.txt");
    {
        std::ofstream out(lines);
        out << "[    0.000000] Linux version 6.1.0\n[    1.204511] EXT4-fs warning: mounting\n";
    }
    SshdFixture::get().add_stub(
        "dmesg", "#!/bin/sh\n{ printf '[%s]' \"$@\"; echo; } >> " + vc::shell_quote(dmesg_log) +
                     "\nif [ \"$1\" = -T ]; then echo \"dmesg: invalid option -- 'T'\" >&2; "
                     "exit 1; fi\ncat " +
                     vc::shell_quote(lines) + "\n");
    auto kernel = logs(args("dmesg", 10));
    EXPECT_EQ(AppFixture::read_log(dmesg_log), "[-T]\n[]\n");
    EXPECT_EQ(messages(kernel),
              (std::vector<std::string>{"[    0.000000] Linux version 6.1.0",
                                        "[    1.204511] EXT4-fs warning: mounting"}));
}

TEST_F(LogsCommands, ColouredJournalIsReadWithoutItsColours) {
    // Recorded from the real journalctl with SYSTEMD_COLORS=1, as the command wrapper sets it:
    // keys and values of the JSON form are coloured, and so are the messages of the text form.
    stub_journal(read_fixture("remote/journalctl-json-colour.txt"));
    auto json_items = logs(args("journald", 3));
    ASSERT_EQ(json_items.size(), 3u);
    EXPECT_EQ(messages(json_items),
              (std::vector<std::string>{"Accepted publickey for deploy from 203.0.113.42 port "
                                        "51122 ssh2",
                                        "bind() to 0.0.0.0:80 failed (98: Address already in use)",
                                        "Caf\u00e9 au lait: disk usage above 85% on /var"}));
    std::vector<std::string> levels, units;
    for (const auto& i : json_items) {
        levels.push_back(i["level"]);
        units.push_back(i["unit"]);
        EXPECT_EQ(i["source"], "journald");
    }
    EXPECT_EQ(levels, (std::vector<std::string>{"INFO", "ERROR", "WARN"}));
    EXPECT_EQ(units, (std::vector<std::string>{"sshd", "nginx", "backup"}));
    EXPECT_EQ(json_items[0]["timestamp"], "2026-12-16T12:07:03.336512Z");

    stub_journal(read_fixture("remote/journalctl-colour.txt"));
    auto text_items = logs(args("nginx.service", 3));
    EXPECT_EQ(messages(text_items),
              (std::vector<std::string>{
                  "Dec 16 12:07:03 vm sshd[10959]: Accepted publickey for deploy from "
                  "203.0.113.42 port 51122 ssh2",
                  "Dec 16 12:07:03 vm nginx[10965]: bind() to 0.0.0.0:80 failed (98: Address "
                  "already in use)",
                  "Dec 16 12:07:03 vm backup[10971]: Caf\u00e9 au lait: disk usage above 85% on "
                  "/var"}));
}

TEST_F(LogsCommands, LookupAndConnectionFailures) {
    auto missing = app_.invoke(
        "get_logs", json{{"serverId", server_.id + "x"}, {"source", "syslog"}, {"limit", 10}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "Server not found");

    ClosedPort closed;
    auto down = server_;
    down.id += "-down";
    down.port = closed.port();
    app_.save_server(down);
    auto r =
        app_.invoke("get_logs", json{{"serverId", down.id}, {"source", "syslog"}, {"limit", 10}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "SSH connection failed: ssh: connect to host 127.0.0.1 port " +
                                     std::to_string(closed.port()) + ": Connection refused");

    auto bad_limit = app_.invoke(
        "get_logs", json{{"serverId", server_.id}, {"source", "syslog"}, {"limit", -1}});
    ASSERT_FALSE(bad_limit.ok());
    EXPECT_EQ(bad_limit.error().message.rfind("invalid args `limit` for command `get_logs`", 0),
              0u);
}

}  // namespace
