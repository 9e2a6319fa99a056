// Metrics, system information and process commands through the dispatcher against the
// loopback sshd.
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "ssh/quote.hpp"
#include "support/app_fixture.hpp"
#include "support/fixtures.hpp"
#include "support/sleep_as.hpp"
#include "support/sshd_fixture.hpp"

extern char** environ;

using nlohmann::json;
using vc::test::AppFixture;
using vc::test::ClosedPort;
using vc::test::SshdFixture;
using vc::test::SleepAs;
using vc::test::SshUser;

namespace {


int count_rows(const std::string& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(db_path.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    int n = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        n = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

void exec_sql(const std::string& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(db_path.c_str(), &db);
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
    sqlite3_close(db);
}

class MetricsCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SshdFixture::get(); }
    void SetUp() override {
        server_ = SshdFixture::get().server(SshUser::Key);
        app_.save_server(server_);
    }

    json ok(std::string_view command, const json& args) {
        auto r = app_.invoke(command, args);
        EXPECT_TRUE(r.ok()) << command << ": " << r.error().message;
        return r.ok() ? json::parse(*r) : json();
    }
    std::string fails(std::string_view command, const json& args) {
        auto r = app_.invoke(command, args);
        EXPECT_FALSE(r.ok()) << command << " answered " << *r;
        return r.ok() ? std::string() : r.error().message;
    }
    json id() const { return {{"serverId", server_.id}}; }
    int samples() const {
        return count_rows(app_.db_path(),
                          "SELECT count(*) FROM server_metrics WHERE server_id = '" + server_.id +
                              "' AND resolution = 'raw'");
    }
    json kill_args(std::uint32_t pid, int signal, bool force = false) const {
        return {{"serverId", server_.id}, {"pid", pid}, {"signal", signal}, {"force", force}};
    }

    AppFixture app_;
    vc::ServerConfig server_;
};

TEST_F(MetricsCommands, LiveMetricsAreStoredOncePerSuccessfulCall) {
    auto live = ok("get_live_metrics", id());
    EXPECT_GT(live["ram_total_bytes"].get<std::uint64_t>(), 0u);
    EXPECT_GT(live["process_count"].get<std::uint32_t>(), 0u);
    EXPECT_EQ(samples(), 1);
    // The stored sample is the answered one.
    auto history = ok("query_metrics_history", {{"serverId", server_.id}, {"limit", 10}});
    ASSERT_EQ(history.size(), 1u);
    // The store keeps no disk figures (it reads back fixed ones); everything else round-trips.
    json stored = history[0], answered = live;
    for (const char* k : {"disk_used_bytes", "disk_total_bytes", "disk_percent"}) {
        stored.erase(k);
        answered.erase(k);
    }
    EXPECT_EQ(stored, answered);

    // System information is read but never stored.
    auto info = ok("get_system_info", id());
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(info["hostname"], host);
    EXPECT_GT(info["cpu_cores"].get<std::uint32_t>(), 0u);
    EXPECT_EQ(samples(), 1);

    ok("get_live_metrics", id());
    EXPECT_EQ(samples(), 2);
}

TEST_F(MetricsCommands, SampleThatCannotBeStoredIsStillAnswered) {
    exec_sql(app_.db_path(),
             "CREATE TRIGGER refuse BEFORE INSERT ON server_metrics "
             "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    auto live = ok("get_live_metrics", id());
    EXPECT_GT(live["ram_total_bytes"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(samples(), 0);
    EXPECT_TRUE(ok("query_metrics_history", {{"serverId", server_.id}, {"limit", 10}}).empty());
}

TEST_F(MetricsCommands, FailedLookupsAndProbesStoreNothing) {
    for (const char* command : {"get_live_metrics", "get_system_info", "get_processes"}) {
        EXPECT_EQ(fails(command, {{"serverId", server_.id + "X"}}), "Server not found");
        // The id is matched exactly: letter case counts.
        auto upper = server_.id;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper != server_.id) {
            EXPECT_EQ(fails(command, {{"serverId", upper}}), "Server not found");
        }
    }

    ClosedPort closed;
    auto down = server_;
    down.id += "-down";
    down.port = closed.port();
    app_.save_server(down);
    const std::string refused = "ssh: connect to host 127.0.0.1 port " +
                                std::to_string(closed.port()) + ": Connection refused";
    for (const char* command : {"get_live_metrics", "get_system_info"}) {
        const std::string e = fails(command, {{"serverId", down.id}});
        EXPECT_NE(e.find(refused), std::string::npos) << e;  // the probe's own text
    }
    EXPECT_EQ(count_rows(app_.db_path(), "SELECT count(*) FROM server_metrics"), 0);
    EXPECT_EQ(fails("get_processes", {{"serverId", down.id}}), "SSH connection failed: " + refused);
}

TEST_F(MetricsCommands, ProcessListShowsARemoteUsersProcess) {
    SleepAs sleeper(SshdFixture::username(SshUser::Key));
    ASSERT_GT(sleeper.pid(), 0);
    // setpriv execs sleep in place, so the pid is the sleep's; wait until it has.
    json row;
    for (int attempt = 0; attempt < 20 && row.is_null(); ++attempt) {
        for (const auto& p : ok("get_processes", id())) {
            if (p["pid"] == sleeper.pid() && p["command"] == "sleep 600") row = p;
        }
    }
    ASSERT_FALSE(row.is_null());
    // Whole, not cut to ps's default column of eight ("vctest_+").
    EXPECT_EQ(row["user"], SshdFixture::username(SshUser::Key));
    EXPECT_EQ(row["ppid"], ::getpid());
    EXPECT_EQ(row["state"].get<std::string>().substr(0, 1), "S");
}

// BusyBox's ps has no %cpu, %mem or start column and no --sort: the listing reads those from
// /proc, so a process shows the same fields as through procps on the bash account. The
// accounts of other login shells list alike too.
TEST_F(MetricsCommands, ProcessListGivesTheSameFieldsOnEveryAccount) {
    SleepAs sleeper(SshdFixture::username(SshUser::Key));
    ASSERT_GT(sleeper.pid(), 0);
    const auto row_of = [&](const json& list) {
        for (const auto& p : list) {
            if (p["pid"] == sleeper.pid() && p["command"] == "sleep 600") return p;
        }
        return json();
    };
    json bash_row, list;
    for (int attempt = 0; attempt < 20 && bash_row.is_null(); ++attempt) {
        bash_row = row_of(ok("get_processes", id()));
    }
    ASSERT_FALSE(bash_row.is_null());
    for (SshUser user : vc::test::kRealWorldUsers) {
        const std::string name = SshdFixture::username(user);
        vc::ServerConfig other = SshdFixture::get().server(user);
        other.id = "ps-" + name;
        app_.save_server(other);
        list = ok("get_processes", {{"serverId", other.id}});
        const json row = row_of(list);
        ASSERT_FALSE(row.is_null()) << name << ": " << list.dump();
        for (const char* field : {"pid", "ppid", "user", "command", "started", "mem_rss_bytes"}) {
            EXPECT_EQ(row[field], bash_row[field]) << name << ": " << field;
        }
        EXPECT_EQ(row["user"], SshdFixture::username(SshUser::Key)) << name;
        EXPECT_EQ(row["state"].get<std::string>().substr(0, 1), "S") << name;
        EXPECT_NEAR(row["mem_percent"].get<double>(), bash_row["mem_percent"].get<double>(), 0.11)
            << name;
        EXPECT_NEAR(row["cpu_percent"].get<double>(), bash_row["cpu_percent"].get<double>(), 0.11)
            << name;

        // No row is made of a header or of shifted columns, and the busiest come first by the
        // figures answered: CPU, then memory, then the lowest pid.
        const json* previous = nullptr;
        for (const auto& p : list) {
            EXPECT_GT(p["pid"].get<std::uint32_t>(), 0u) << name << ": " << p.dump();
            EXPECT_NE(p["user"], "USER") << name << ": " << p.dump();
            EXPECT_FALSE(p["command"].get<std::string>().empty()) << name << ": " << p.dump();
            if (previous != nullptr) {
                const auto key = [](const json& q) {
                    return std::tuple(-q["cpu_percent"].get<double>(),
                                      -q["mem_percent"].get<double>(), q["pid"].get<std::uint32_t>());
                };
                EXPECT_LT(key(*previous), key(p))
                    << name << ": " << previous->dump() << " before " << p.dump();
            }
            previous = &p;
        }
        const auto pid1 =
            std::find_if(list.begin(), list.end(), [](const json& p) { return p["pid"] == 1; });
        ASSERT_NE(pid1, list.end()) << name;
        EXPECT_EQ((*pid1)["ppid"], 0) << name;
        EXPECT_EQ((*pid1)["user"], "root") << name;
    }
}

// The listing's own processes (the login shell, the runner, the script's shell, ps, awk and
// what they start) are no process of the server's: a ps a few milliseconds old showed as the
// busiest of all. None of them is listed, on any account, procps and /proc alike. A `ps` in
// front of the account's own writes down, while it runs, every process of its session (this
// machine serves other tests' calls at the same time, so the call's processes are known only
// from within), then runs the account's ps in its place.
TEST_F(MetricsCommands, ProcessListLeavesOutItsOwnCommands) {
    const std::string log = app_.shared_log("own-session.txt");
    SshdFixture::get().add_stub(
        "ps",
        "#!/bin/sh\n"
        "(\n"
        "  read -r st </proc/$$/stat; st=${st##*) }; set -- $st; sid=$4\n"
        "  for f in /proc/[0-9]*/stat; do\n"
        "    read -r st <\"$f\" 2>/dev/null || continue\n"
        "    p=${st%% *}; st=${st##*) }; set -- $st\n"
        "    [ \"$4\" = \"$sid\" ] && echo \"$p\"\n"
        "  done\n"
        ") >>" + vc::shell_quote(log) + "\n"
        "PATH=${PATH#*:} exec ps \"$@\"\n");
    std::vector<SshUser> users = {SshUser::Key};
    users.insert(users.end(), std::begin(vc::test::kRealWorldUsers),
                 std::end(vc::test::kRealWorldUsers));
    for (SshUser user : users) {
        std::ofstream(log, std::ios::trunc).flush();
        vc::ServerConfig s = SshdFixture::get().server(user);
        s.id = "own-" + SshdFixture::username(user);
        app_.save_server(s);
        const json list = ok("get_processes", {{"serverId", s.id}});
        std::set<std::uint32_t> own;
        std::istringstream lines(AppFixture::read_log(log));
        for (std::uint32_t pid; lines >> pid;) own.insert(pid);
        // The login shell, the runner, its watchdog, the script's shell and ps at least.
        EXPECT_GE(own.size(), 4u) << s.username;
        EXPECT_GT(list.size(), 1u) << s.username;
        for (const auto& p : list) {
            EXPECT_FALSE(own.contains(p["pid"].get<std::uint32_t>()))
                << s.username << ": " << p.dump();
        }
    }
    std::filesystem::remove(SshdFixture::get().stub_dir() + "/ps");
}

// `ps aux` has no session column: its rows of the listing's own session are left out by /proc,
// and a row whose pid has gone stays (nothing is known of it).
TEST_F(MetricsCommands, ProcessListFallbackLeavesOutItsOwnCommands) {
    SshdFixture::get().add_stub(
        "ps",
        "#!/bin/sh\n[ \"$1\" = aux ] || exit 1\n"
        "echo 'USER       PID %CPU %MEM    VSZ   RSS TTY      STAT START   TIME COMMAND'\n"
        "echo \"root $$ 90.0  0.0   2920  1756 ?        R    07:23   0:00 ps aux\"\n"
        "echo 'root 1  0.0  0.0   2920  1756 ?        S    07:23   0:00 init'\n"
        "echo 'root 2147483646  0.0  0.0   2920  1756 ?        S    07:23   0:00 gone'\n");
    for (SshUser user : {SshUser::Key, SshUser::BusyboxTools}) {
        vc::ServerConfig s = SshdFixture::get().server(user);
        s.id = "own-aux-" + SshdFixture::username(user);
        app_.save_server(s);
        const json list = ok("get_processes", {{"serverId", s.id}});
        std::vector<std::string> commands;
        for (const auto& p : list) commands.push_back(p["command"]);
        EXPECT_EQ(commands, (std::vector<std::string>{"init", "gone"})) << s.username;
    }
    std::filesystem::remove(SshdFixture::get().stub_dir() + "/ps");
}

// The probe's figures, the process count among them, read alike on every account.
TEST_F(MetricsCommands, ProbeReadsAlikeOnEveryAccount) {
    const json info = ok("get_system_info", id());
    const json live = ok("get_live_metrics", id());
    ASSERT_GT(live["process_count"].get<std::uint32_t>(), 0u);
    for (SshUser user : vc::test::kRealWorldUsers) {
        const std::string name = SshdFixture::username(user);
        vc::ServerConfig other = SshdFixture::get().server(user);
        other.id = "probe-" + name;
        app_.save_server(other);
        const json other_info = ok("get_system_info", {{"serverId", other.id}});
        for (const char* field :
             {"hostname", "os_name", "os_version", "kernel", "arch", "cpu_cores", "cpu_model",
              "ram_total_bytes", "disk_total_bytes"}) {
            EXPECT_EQ(other_info[field], info[field]) << name << ": " << field;
        }
        const json other_live = ok("get_live_metrics", {{"serverId", other.id}});
        EXPECT_GT(other_live["process_count"].get<std::uint32_t>(), 0u) << name;
        EXPECT_EQ(other_live["ram_total_bytes"], live["ram_total_bytes"]) << name;
        EXPECT_EQ(other_live["disk_total_bytes"], live["disk_total_bytes"]) << name;
    }
}

TEST_F(MetricsCommands, ProcessListFromAPsWithoutColumnsSaysWhatItLacks) {
    // A BusyBox ps built without -o prints its own few columns whatever it is asked: they are
    // never read as rows.
    SshdFixture::get().add_stub(
        "ps",
        "#!/bin/sh\ncase \"$*\" in *o*) echo \"ps: invalid option -- 'o'\" >&2; exit 1;; esac\n"
        "printf '  PID USER       VSZ STAT COMMAND\\n    1 root      1236 S    init\\n'\n");
    const std::string e = fails("get_processes", id());
    std::filesystem::remove(SshdFixture::get().stub_dir() + "/ps");
    EXPECT_EQ(e,
              "ps on this server lacks the -o option (a column list), so processes cannot be "
              "listed.");
}

TEST_F(MetricsCommands, ProcessListWithNoOutputIsEmpty) {
    // Both listings fail and print nothing: an empty list, not an error.
    SshdFixture::get().add_stub("ps", "#!/bin/sh\necho 'ps: broken' >&2\nexit 1\n");
    auto list = ok("get_processes", id());
    std::filesystem::remove(SshdFixture::get().stub_dir() + "/ps");
    EXPECT_EQ(list, json::array());
}

TEST_F(MetricsCommands, ProcessListFallbackIsReadByItsOwnColumns) {
    // A ps without -eo (as on busybox or BSD): the listing falls back to `ps aux`.
    const std::string listing = app_.shared_log("ps-aux.txt");
    std::ofstream(listing) << vc::testing::read_fixture("collector/ps_aux.txt");
    SshdFixture::get().add_stub(
        "ps", "#!/bin/sh\n[ \"$1\" = aux ] || exit 1\ncat " + vc::shell_quote(listing) + "\n");
    auto list = ok("get_processes", id());
    std::filesystem::remove(SshdFixture::get().stub_dir() + "/ps");
    // Busiest first by the figures read (1.2, then three of 0.3 by pid, then the idle ones),
    // not in the listing's order.
    std::vector<std::uint32_t> pids;
    for (const auto& p : list) pids.push_back(p["pid"]);
    EXPECT_EQ(pids, (std::vector<std::uint32_t>{12272, 12271, 12273, 12277, 15, 23, 12276}));
    ASSERT_EQ(list.size(), 7u);
    EXPECT_EQ(list[1]["pid"], 12271);
    EXPECT_EQ(list[1]["user"], "root");
    EXPECT_EQ(list[1]["command"], "sleep 1001");
    EXPECT_EQ(list[1]["mem_rss_bytes"], 1756 * 1024);
    EXPECT_EQ(list[3]["user"], "nobody");
}

// `ps aux` cuts a name longer than its column ("vctest_+") and has no width to ask for: the
// listing shows the process's owner whole, on a bash account and with BusyBox's awk alike.
TEST_F(MetricsCommands, ProcessListFallbackShowsUserNamesWhole) {
    SleepAs sleeper(SshdFixture::username(SshUser::Key));
    ASSERT_GT(sleeper.pid(), 0);
    const std::string pid = std::to_string(sleeper.pid());
    // setpriv changes its user before it execs sleep: wait until it has.
    const auto runs_as_sleep = [&] {
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string name;
        return std::getline(comm, name) && name == "sleep";
    };
    for (int i = 0; i < 500 && !runs_as_sleep(); ++i) ::usleep(10000);
    ASSERT_TRUE(runs_as_sleep());
    struct Case {
        const char* what;
        std::string row;   // the user and pid columns of a `ps aux` row
        const char* user;  // what the listing shows
    };
    // In the order the list is answered: all idle, so by pid (the live process's two rows keep
    // their order).
    const Case cases[] = {
        {"a whole name", "root 1", "root"},
        {"a cut name of a live process", "vctest_+ " + pid, "vctest_key"},
        {"a cut name that is not the owner's (the pid reused)", "nobody_+ " + pid, "nobody_+"},
        {"a cut name of a pid that has gone", "vctest_+ 2147483646", "vctest_+"},
    };
    const std::string listing = app_.shared_log("ps-aux-cut.txt");
    {
        std::ofstream out(listing);
        out << "USER       PID %CPU %MEM    VSZ   RSS TTY      STAT START   TIME COMMAND\n";
        for (const auto& c : cases) {
            out << c.row << "  0.0  0.0   2920  1756 ?        S    07:23   0:00 sleep 600\n";
        }
    }
    SshdFixture::get().add_stub(
        "ps", "#!/bin/sh\n[ \"$1\" = aux ] || exit 1\ncat " + vc::shell_quote(listing) + "\n");
    for (SshUser user : {SshUser::Key, SshUser::BusyboxTools}) {
        vc::ServerConfig s = SshdFixture::get().server(user);
        s.id = "ps-aux-" + SshdFixture::username(user);
        app_.save_server(s);
        const json list = ok("get_processes", {{"serverId", s.id}});
        ASSERT_EQ(list.size(), std::size(cases)) << s.username << ": " << list.dump();
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            EXPECT_EQ(list[i]["user"], cases[i].user) << s.username << ": " << cases[i].what;
            EXPECT_EQ(list[i]["command"], "sleep 600") << s.username << ": " << cases[i].what;
        }
    }
    std::filesystem::remove(SshdFixture::get().stub_dir() + "/ps");
}

TEST_F(MetricsCommands, OversizedOutputStopsAtTheCap) {
    // A broken or hostile server answering far more than any listing (bounded here, so that
    // a runner without the cap cannot eat the machine's memory; the runner's own test shows
    // that output which never ends is cut off too).
    SshdFixture::get().add_stub("ps", "#!/bin/sh\nyes 'PID PPID USER' | head -c 80000000\n");
    const std::string e = fails("get_processes", id());
    std::filesystem::remove(SshdFixture::get().stub_dir() + "/ps");
    EXPECT_EQ(e, "Remote output exceeds 64 MiB (67108864 bytes); the command was stopped.");
}

TEST_F(MetricsCommands, KillSendsTheSignalToTheProcess) {
    SleepAs sleeper(SshdFixture::username(SshUser::Key));
    ASSERT_GT(sleeper.pid(), 0);
    const auto pid = static_cast<std::uint32_t>(sleeper.pid());
    const std::string p = std::to_string(pid);

    // Signal 0 only checks: the answer carries both numbers and the process lives on.
    EXPECT_EQ(ok("kill_process", kill_args(pid, 0)),
              "Process " + p + " signal 0 sent successfully.");
    EXPECT_TRUE(sleeper.running());

    EXPECT_EQ(ok("kill_process", kill_args(pid, 9)),
              "Process " + p + " signal 9 sent successfully.");
    EXPECT_EQ(sleeper.wait_for_signal(), SIGKILL);
}

TEST_F(MetricsCommands, NegativeSignalIsWrittenAfterTheDashAndRefusedByKill) {
    SleepAs sleeper(SshdFixture::username(SshUser::Key));
    ASSERT_GT(sleeper.pid(), 0);
    const auto pid = static_cast<std::uint32_t>(sleeper.pid());
    // "kill --1 {pid}": every kill refuses the option, so nothing is signalled.
    const std::string e = fails("kill_process", kill_args(pid, -1));
    EXPECT_EQ(e.rfind("Failed to kill process " + std::to_string(pid) + ": ", 0), 0u) << e;
    EXPECT_NE(e.find("-1"), std::string::npos) << e;
    EXPECT_TRUE(sleeper.running());
}

TEST_F(MetricsCommands, OverlappingLiveMetricsEachStoreTheirSample) {
    vc::Answer first = vc::make_error("not run"), second = vc::make_error("not run");
    std::thread a([&] { first = app_.invoke("get_live_metrics", id()); });
    std::thread b([&] { second = app_.invoke("get_live_metrics", id()); });
    a.join();
    b.join();
    ASSERT_TRUE(first.ok()) << first.error().message;
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_EQ(samples(), 2);
}

// The page asks for a server's system information and its live metrics at once when it opens
// it, and both come from the one probe script: one login answers the two. A call after that
// probe has answered logs in anew, and another server's probe is its own.
TEST_F(MetricsCommands, CallsAtTheSameTimeShareOneProbe) {
    const std::string log = app_.shared_log("hostname.log");
    // The probe asks for the host name once; the stand-in holds each probe a second, so the
    // second call surely comes while the first is on its way.
    SshdFixture::get().add_stub("hostname", "#!/bin/sh\necho probe >> " + vc::shell_quote(log) +
                                                "\nsleep 1\nPATH=/usr/bin:/bin exec hostname \"$@\"\n");
    const auto probes = [&] {
        const std::string text = AppFixture::read_log(log);
        return std::count(text.begin(), text.end(), '\n');
    };
    const auto at_once = [&](const std::vector<std::pair<std::string, json>>& calls) {
        std::vector<vc::Answer> answers(calls.size(), vc::make_error("not run"));
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            threads.emplace_back([&, i] { answers[i] = app_.invoke(calls[i].first, calls[i].second); });
        }
        for (auto& t : threads) t.join();
        std::vector<json> values;
        for (const auto& a : answers) {
            EXPECT_TRUE(a.ok()) << a.error().message;
            values.push_back(a.ok() ? json::parse(*a) : json());
        }
        return values;
    };

    const auto both = at_once({{"get_system_info", id()}, {"get_live_metrics", id()}});
    EXPECT_EQ(probes(), 1);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(both[0]["hostname"], host);
    EXPECT_GT(both[1]["ram_total_bytes"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(samples(), 1);

    ok("get_system_info", id());
    EXPECT_EQ(probes(), 2);

    vc::ServerConfig other = server_;
    other.id += "-other";
    app_.save_server(other);
    at_once({{"get_live_metrics", id()}, {"get_live_metrics", {{"serverId", other.id}}}});
    EXPECT_EQ(probes(), 4);
}

TEST_F(MetricsCommands, KillFailureCarriesTheRemoteStandardError) {
    // Not this user's process, and no sudo for it: both forms fail.
    SleepAs roots(SshdFixture::username(SshUser::Root));
    ASSERT_GT(roots.pid(), 0);
    const std::string p = std::to_string(roots.pid());
    const std::string e =
        fails("kill_process", kill_args(static_cast<std::uint32_t>(roots.pid()), 15));
    EXPECT_EQ(e.rfind("Failed to kill process " + p + ": ", 0), 0u) << e;
    EXPECT_NE(e.find("Operation not permitted"), std::string::npos) << e;
    EXPECT_TRUE(roots.running());

    // A pid above pid_max exists nowhere.
    const std::string none = fails("kill_process", kill_args(99999, 15));
    EXPECT_EQ(none.rfind("Failed to kill process 99999: ", 0), 0u) << none;
    EXPECT_NE(none.find("No such process"), std::string::npos) << none;
}

// Whatever shell the account logs in with, the reason reads as the remote's, without the
// shell's lead-in ("zsh:kill:1: ", "sh: 1: ", "ash: ", "fish: ").
TEST_F(MetricsCommands, KillFailureReadsTheSameOnEveryShell) {
    std::vector<SshUser> users = {SshUser::Key};
    users.insert(users.end(), std::begin(vc::test::kRealWorldUsers),
                 std::end(vc::test::kRealWorldUsers));
    for (SshUser user : users) {
        vc::ServerConfig s = SshdFixture::get().server(user);
        s.id = "kill-" + SshdFixture::username(user);
        app_.save_server(s);
        const std::string e = fails(
            "kill_process", {{"serverId", s.id}, {"pid", 99999}, {"signal", 15}, {"force", false}});
        const std::string phrase = "Failed to kill process 99999: ";
        ASSERT_EQ(e.rfind(phrase, 0), 0u) << e;
        std::string lowered = e;
        for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(lowered.find("no such process"), std::string::npos) << e;
        std::istringstream lines(e.substr(phrase.size()));
        for (std::string line; std::getline(lines, line);) {
            for (const char* shell : {"bash:", "-bash:", "zsh:", "sh:", "dash:", "ash:", "fish:",
                                      "tcsh:", "csh:", "/"}) {
                EXPECT_NE(line.rfind(shell, 0), 0u) << SshdFixture::username(user) << ": " << e;
            }
        }
    }
}

TEST_F(MetricsCommands, PidsBeyondTheLargestAreRefusedBeforeAnythingRuns) {
    // The sudo fallback's /usr/bin/kill would read 4294967295 as -1: every process.
    for (std::uint32_t pid : {2147483648u, 4294967295u}) {
        for (bool force : {false, true}) {
            auto a = kill_args(pid, 9, force);
            a["serverId"] = "no-such-server";
            EXPECT_EQ(fails("kill_process", a),
                      "Refusing to kill PID " + std::to_string(pid) +
                          ": not a process id (the largest is 2147483647).");
        }
    }
    auto largest = kill_args(2147483647u, 0);
    largest["serverId"] = "no-such-server";
    EXPECT_EQ(fails("kill_process", largest), "Server not found");
}

TEST_F(MetricsCommands, LowestPidsNeedTheOverride) {
    for (std::uint32_t pid : {0u, 1u, 2u}) {
        const std::string guard = "Safety Guard: Refusing to kill PID " + std::to_string(pid) +
                                  " (system init/kernel) without override.";
        // The guard answers before the lookup, so an unknown server changes nothing.
        EXPECT_EQ(fails("kill_process", kill_args(pid, 9)), guard);
        auto unknown = kill_args(pid, 9);
        unknown["serverId"] = "no-such-server";
        EXPECT_EQ(fails("kill_process", unknown), guard);
        unknown["force"] = true;
        EXPECT_EQ(fails("kill_process", unknown), "Server not found");
    }
    auto three = kill_args(3, 9);
    three["serverId"] = "no-such-server";
    EXPECT_EQ(fails("kill_process", three), "Server not found");

    // With the override the kill really runs (and fails for this user without root).
    const std::string e = fails("kill_process", kill_args(1, 0, true));
    EXPECT_EQ(e.rfind("Failed to kill process 1: ", 0), 0u) << e;

    // A negative or fractional pid never reaches the body.
    for (const json& bad : {json(-1), json(1.5)}) {
        auto a = kill_args(0, 9);
        a["pid"] = bad;
        EXPECT_EQ(
            fails("kill_process", a).rfind("invalid args `pid` for command `kill_process`", 0), 0u);
    }
}

}  // namespace
