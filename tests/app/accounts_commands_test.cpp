// Every remote command through the dispatcher on accounts that differ from the bash key account
// only in what real servers have (another login shell, start-up files and a Banner that print,
// BusyBox tools first on PATH): each answer must be the bash account's, no start-up chatter may
// reach one, and an action the server did not carry out is never reported as done.
//
// Each row runs one command on the bash account and on every other account and reduces the
// answer (and, for actions, what really happened on the server) to a text: figures that differ
// between calls become their presence or range, names of the account become <user>.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ssh/quote.hpp"
#include "support/app_fixture.hpp"
#include "support/fixtures.hpp"
#include "support/sleep_as.hpp"
#include "support/sshd_fixture.hpp"
#include "util/base64.hpp"

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;
using vc::test::AppFixture;
using vc::test::SshdFixture;
using vc::test::SleepAs;
using vc::test::SshUser;

namespace {


// Replaces every occurrence in place. The search resumes behind the inserted text, so a
// replacement that contains `from` is not replaced again. An empty `from` would match at every
// position and never finish, hence the early return.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
        s.replace(p, from.size(), to);
    }
}

// Declared ahead because AccountRun refers to the fixture while the fixture's account() returns an
// AccountRun; AccountRun::call is defined once both are complete.
class AccountsAnswerAlike;

// One account's run of a row.
struct AccountRun {
    // Const, so whatever a row does through the fixture has to be a const method there.
    const AccountsAnswerAlike& t;
    SshUser user;
    std::string name;  // the account's user name
    std::string id;    // its saved server's id
    fs::path dir;      // a directory of its own, writable by it
    vc::Answer call(std::string_view command, json args) const;
    // The answer as text: the value's JSON or "error: " and the error text.
    std::string answer(std::string_view command, json args) const {
        const auto r = call(command, std::move(args));
        // Success and failure become one string, so a row can join several answers and compare
        // them in one go. Of an error, the outermost message is what enters the digest.
        return r.ok() ? *r : "error: " + r.error().message;
    }
};

// One test case: the digest runs its commands for one account and returns the text that is
// compared between accounts. Without a bash_answer the accounts are held to each other alone, as
// where the text depends on the machine.
struct Row {
    const char* name;
    std::function<std::string(AccountRun&)> digest;
    // What the bash account's digest must be, where it is fixed: the baseline itself is right.
    const char* bash_answer = nullptr;
};

class AccountsAnswerAlike : public ::testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite() { SshdFixture::get(); }
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        root_ = fs::temp_directory_path() / ("vc-accounts-" + std::to_string(::getpid()));
        fs::create_directories(root_);
        // The commands run as other local users, who must pass through this directory to reach
        // their own. Set explicitly, because the umask may have narrowed the mode at creation.
        fs::permissions(root_, fs::perms::all);
        sudo_log_ = app_.shared_log("sudo.log");
        // Logs its arguments as [a][b] and then refuses, so by default no row depends on the sudo
        // rules of the machine. A row that needs another sudo puts its own stub in this place.
        SshdFixture::get().add_stub(
            "sudo", "#!/bin/sh\n{ printf '[%s]' \"$@\"; echo; } >> " + vc::shell_quote(sudo_log_) +
                        "\necho 'sudo: a password is required' >&2\nexit 1\n");
    }
    void TearDown() override {
        // The list may name a tool several times, since rows install their stubs anew for each
        // account. That does no harm: fs::remove returns false for a file that is already gone.
        for (const auto& s : stubs_) fs::remove(SshdFixture::get().stub_dir() + "/" + s);
        fs::remove(SshdFixture::get().stub_dir() + "/sudo");
        fs::remove_all(root_);
    }

public:
    // Saves a server entry for the user and prepares a directory it owns. The returned run refers
    // to this fixture and must not outlive it.
    AccountRun account(SshUser user) const {
        auto server = SshdFixture::get().server(user);
        app_.save_server(server);
        AccountRun r{*this, user, SshdFixture::username(user), server.id,
                     root_ / SshdFixture::username(user)};
        fs::create_directories(r.dir);
        // The directory was made by the test process, so it has to be handed over before the
        // account can write there. "name:" sets the owner and also that user's login group.
        vc::test::run_local({"chown", r.name + ":", r.dir.string()});
        return r;
    }
    vc::Answer invoke(std::string_view command, const json& args) const {
        return app_.invoke(command, args);
    }
    void stub(const std::string& tool, const std::string& script) const {
        SshdFixture::get().add_stub(tool, script);
        stubs_.push_back(tool);
    }
    std::string shared_log(const std::string& name) const { return app_.shared_log(name); }
    const fs::path& root() const { return root_; }
    std::uint16_t closed_port() const { return closed_.port(); }

private:
    AppFixture app_;
    fs::path root_;
    std::string sudo_log_;
    // Mutable because rows add stubs through a const reference to the fixture.
    mutable std::vector<std::string> stubs_;
    vc::test::ClosedPort closed_;
};

vc::Answer AccountRun::call(std::string_view command, json args) const {
    // The account's own server is filled in only when the row gave no "serverId"; a null one
    // counts as given and is left alone.
    if (!args.contains("serverId")) args["serverId"] = id;
    return t.invoke(command, args);
}

// Reads a file directly on this machine, past the commands under test, to see what they really
// wrote. A file that cannot be opened gives a marker, so that it is not mistaken for an empty one.
std::string read_local(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return "<missing>";
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A file every account may read, made once per test.
fs::path shared_file(const AccountsAnswerAlike& t, const std::string& name,
                     const std::string& bytes) {
    const fs::path p = t.root() / name;
    // The first account's call creates the file and later ones reuse it, so every account meets
    // the same path and bytes. A second call with the same name but other bytes leaves the content
    // as it is.
    if (!fs::exists(p)) {
        std::ofstream(p, std::ios::binary) << bytes;
        // Readable by the other accounts whatever the umask. The stream above is a temporary,
        // closed and flushed by the end of its statement.
        fs::permissions(p, fs::perms(0644));
    }
    return p;
}

// An error as "error: {the command's phrase}: ... {the reason}": the tool's own words in
// between differ from one implementation of it to another.
std::string tool_error(const std::string& answer) {
    if (!answer.starts_with("error: ")) return answer;
    // The search starts at 7, just past "error: ". So "error: Cannot read: cat: /x: No such file"
    // has its phrase end after "Cannot read" and its reason start after the last colon, giving
    // "error: Cannot read: ...: No such file".
    const auto phrase = answer.find(": ", 7);
    const auto reason = answer.rfind(": ");
    if (phrase == std::string::npos) return answer;
    return answer.substr(0, phrase) + ": ...: " + answer.substr(reason + 2);
}

// Mixes what a shell would expand or a careless quoting would lose: both quotes, a variable,
// backticks, a backslash, "!", a tab and multi-byte characters.
const std::string kText = "line one\n\tcafé ünïcode 'quoted' \"double\" $HOME `tick` \\ !bang\n";

// The rows. Every one is run on the bash account first.
const Row kRows[] = {
    {"RunsTheUsersCommandAsBashDoes",
     [](AccountRun& r) {
         // Each piece checks one thing: the two blanks survive only intact quoting,
         // ${BASH_VERSION:+bash} is empty in any other shell, "$0" shows the name the shell was
         // started under, and the status 3 must come back beside both streams.
         auto a = r.call("exec_ssh_command", {{"command",
                                               "printf 'a  b\\n'; echo err >&2; echo $((6*7)) "
                                               "${BASH_VERSION:+bash} \"$0\"; exit 3"},
                                              {"cwd", "/tmp"}});
         if (!a.ok()) return "error: " + a.error().message;
         const json j = json::parse(*a);
         // Parsed and dumped again because the library sorts object keys, which is why the
         // expected text starts with "cwd". The next row compares the raw answer, in the order it
         // was sent.
         return j.dump();
     },
     R"({"cwd":"/tmp","exit_code":3,"stderr":"err\n","stdout":"a  b\n42 bash bash\n"})"},
    {"AFailingCommandKeepsItsStatus",
     [](AccountRun& r) {
         // A non-zero status is a successful answer with exit_code 1, not an error. The "<home>"
         // in the expected text is put there by normalised().
         return r.answer("exec_ssh_command", {{"command", "false"}});
     },
     R"({"stdout":"","stderr":"","exit_code":1,"cwd":"<home>"})"},
    {"ADirectoryThatCannotBeEnteredFailsTheCommand",
     [](AccountRun& r) {
         // If the command ran in spite of the failed directory change, "ran" would show up in
         // place of the error.
         return r.answer("exec_ssh_command",
                         {{"command", "echo ran"}, {"cwd", "/nonexistent-vc-dir"}});
     },
     "error: Cannot enter the working directory /nonexistent-vc-dir: No such file or directory"},
    {"SystemInfoAndLiveMetrics",
     [](AccountRun& r) {
         auto info = r.call("get_system_info", json::object());
         auto live = r.call("get_live_metrics", json::object());
         if (!info.ok()) return "error: " + info.error().message;
         if (!live.ok()) return "error: " + live.error().message;
         const json i = json::parse(*info), m = json::parse(*live);
         // The accounts share one machine, so its name, cores and memory must agree exactly. Disk
         // size and process count are reduced to whether they are above zero; to_string turns that
         // into 1 or 0.
         return "hostname=" + i["hostname"].get<std::string>() +
                " cores=" + std::to_string(i["cpu_cores"].get<int>()) +
                " ram=" + std::to_string(i["ram_total_bytes"].get<std::uint64_t>()) +
                " disk>0=" + std::to_string(i["disk_total_bytes"].get<std::uint64_t>() > 0) +
                " live ram=" + std::to_string(m["ram_total_bytes"].get<std::uint64_t>()) +
                " processes>0=" + std::to_string(m["process_count"].get<std::uint64_t>() > 0);
     }},
    {"TheConnectionTestSeesTheRealMachine",
     [](AccountRun& r) {
         const auto& sshd = SshdFixture::get();
         // Describes the login by host, port, user and key, with an explicit null server id,
         // instead of naming the saved server.
         auto a = r.t.invoke("test_ssh_connection", json{{"host", "127.0.0.1"},
                                                         {"port", sshd.port()},
                                                         {"username", r.name},
                                                         {"authType", "private_key"},
                                                         {"keyPath", sshd.key_path(r.user)},
                                                         {"password", nullptr},
                                                         {"serverId", nullptr}});
         if (!a.ok()) return "error: " + a.error().message;
         const json j = json::parse(*a);
         std::string d = "success=" + j["success"].dump() + " error=" + j["error"].dump();
         for (const auto& s : j["steps"]) {
             // Each step is cut down to its name and status, so any other text in it cannot make
             // accounts differ.
             d += " " + s["step"].get<std::string>() + ":" + s["status"].get<std::string>();
         }
         // When the system information is no object nothing is added, and the digest then differs
         // from that of an account which has it.
         if (j["system_info"].is_object()) {
             d += " cores=" + j["system_info"]["cpu_cores"].dump() +
                  " ram=" + j["system_info"]["ram_total_bytes"].dump();
         }
         return d;
     }},
    {"ProcessListHoldsOnlyProcesses",
     [](AccountRun& r) {
         // Started before the list is fetched, so the list has one row whose user and command are
         // known.
         SleepAs sleeper(r.name);
         auto a = r.call("get_processes", json::object());
         if (!a.ok()) return "error: " + a.error().message;
         const json list = json::parse(*a);
         std::string d = "rows>10=" + std::to_string(list.size() > 10);
         bool bad = false;
         for (const auto& p : list) {
             // A row with the user "USER" would be the heading of ps taken for a process.
             if (p["pid"].get<std::int64_t>() <= 0 || p["user"] == "USER") bad = true;
             // If the sleeper is not listed, this part stays out of the digest and the comparison
             // with the fixed answer fails.
             if (p["pid"].get<std::int64_t>() == sleeper.pid()) {
                 // Whole, as long as it is: not cut to ps's column ("vctest_+").
                 d += " sleeper's user=" + p["user"].get<std::string>() +
                      " command=" + p["command"].get<std::string>();
             }
         }
         return d + " header or pid 0 rows=" + std::to_string(bad);
     },
     "rows>10=1 sleeper's user=<user> command=sleep 600 header or pid 0 rows=0"},
    {"KillEndsTheProcessOrSaysWhyNot",
     [](AccountRun& r) {
         SleepAs sleeper(r.name);
         const auto pid = static_cast<std::uint32_t>(sleeper.pid());
         const json args = {{"pid", pid}, {"signal", 15}, {"force", false}};
         std::string d = r.answer("kill_process", args);
         // The second request has to come after the process has ended, or kill could still find
         // it.
         sleeper.expect_end();
         d += " / " + sleeper.fate();
         // The same process again: it is gone, and the answer must say so.
         d += " / " + r.answer("kill_process", args);
         // The pid is new in every run, so it has to go before the text can be compared.
         replace_all(d, std::to_string(pid), "<pid>");
         return d;
     },
     "\"Process <pid> signal 15 sent successfully.\" / ended by signal 15 / error: Failed to "
     "kill process <pid>: kill: (<pid>) - No such process\n"},
    {"ServicesAreListedAndActedOn",
     [](AccountRun& r) {
         // A log for each account, so that the calls read back below are its own.
         const std::string log = r.t.shared_log("systemctl-" + r.name + ".log");
         r.t.stub("systemctl",
                  vc::test::recording_stub(
                      log, vc::testing::read_fixture("remote/systemctl-list-units-colour.txt")));
         // The digest holds the list parsed from coloured output, then the answer to the restart,
         // then the arguments the stub really received.
         std::string d = r.answer("get_services", json::object());
         d += " / " + r.answer("manage_service", {{"serviceName", "nginx"}, {"action", "restart"}});
         d += " / " + AppFixture::read_log(log);
         // A refused action is an error, never done.
         r.t.stub("systemctl",
                  "#!/bin/sh\necho 'Failed to restart nginx.service: Access denied' "
                  ">&2\nexit 4\n");
         d += " / " + r.answer("manage_service", {{"serviceName", "nginx"}, {"action", "restart"}});
         return d;
     }},
    {"LogsAreTheJournalsEntries",
     [](AccountRun& r) {
         // Fixed entries, since the real journal may grow between two accounts' calls. The two are
         // one second apart, as journald counts in microseconds.
         r.t.stub("journalctl",
                  "#!/bin/sh\nprintf '%s\\n' "
                  "'{\"__REALTIME_TIMESTAMP\":\"1765962000000000\",\"PRIORITY\":\"3\","
                  "\"SYSLOG_IDENTIFIER\":\"nginx\",\"MESSAGE\":\"upstream gone\"}' "
                  "'{\"__REALTIME_TIMESTAMP\":\"1765962001000000\",\"PRIORITY\":\"6\","
                  "\"SYSLOG_IDENTIFIER\":\"cron\",\"MESSAGE\":\"job ran\"}'\n");
         return r.answer("get_logs", {{"source", "journald"}, {"limit", 50}});
     }},
    {"DirectoryListingIsTheDirectorysEntries",
     [](AccountRun& r) {
         shared_file(r.t, "listed a", "x");
         shared_file(r.t, "listed-b", "yy");
         const fs::path dir = r.t.root() / "listing";
         // Built by the first account and reused by the rest, so all list the very same entries.
         // The names with a blank would come apart if a listing were split at spaces.
         if (!fs::exists(dir)) {
             fs::create_directories(dir / "sub dir");
             std::ofstream(dir / "file one") << "123";
             // Lets the other accounts enter and list it whatever the umask was.
             fs::permissions(dir, fs::perms(0755));
         }
         return r.answer("list_directory", {{"dirPath", dir.string()}});
     }},
    {"ReadFileGivesItsBytes",
     [](AccountRun& r) {
         const fs::path p = shared_file(r.t, "read.txt", kText);
         std::string d = r.answer("read_file_content", {{"filePath", p.string()}});
         // The missing file has the same path for every account; only the tool's wording in the
         // middle is dropped.
         d += " / " + tool_error(r.answer("read_file_content",
                                          {{"filePath", (r.t.root() / "none").string()}}));
         return d;
     }},
    {"SaveAndUploadWriteTheBytes",
     [](AccountRun& r) {
         const fs::path saved = r.dir / "saved.txt";
         std::string d =
             r.answer("save_file_content", {{"filePath", saved.string()}, {"content", kText}});
         // The file itself is read back, so an answer that claims success without the right bytes
         // does not match.
         d += " / " + read_local(saved);
         const fs::path up = r.dir / "up.bin";
         std::string bytes;
         // Every byte value once, NUL, line ends and invalid UTF-8 included, to show that the
         // upload is not treated as text.
         for (int c = 0; c < 256; ++c) bytes.push_back(static_cast<char>(c));
         d += " / " + r.answer("upload_file_content", {{"remotePath", up.string()},
                                                       {"base64Data", vc::base64::encode(bytes)}});
         // Reduced to a flag, which keeps raw binary out of the digest.
         d += " / same bytes=" + std::to_string(read_local(up) == bytes);
         replace_all(d, r.name, "<user>");
         return d;
     }},
    {"SavingOverAFileKeepsItsMode",
     [](AccountRun& r) {
         const fs::path p = r.dir / "kept.sh";
         { std::ofstream(p) << "old"; }
         // Given to the account so that it may overwrite the file; 0750 differs from the usual
         // mode of a new file, so a replacement that loses the mode is noticed.
         vc::test::run_local({"chown", r.name + ":", p.string()});
         fs::permissions(p, fs::perms(0750));
         std::string d =
             r.answer("save_file_content", {{"filePath", p.string()}, {"content", "new"}});
         // The mode is printed in decimal: 0750 is 7*64 + 5*8 = 488.
         d += " / " + read_local(p) + " mode=" +
              std::to_string(static_cast<int>(fs::status(p).permissions() & fs::perms::mask));
         return d;
     },
     "\"File saved successfully.\" / new mode=488"},
    {"MakingADirectoryIsDoneOrRefused",
     [](AccountRun& r) {
         const fs::path made = r.dir / "made";
         std::string d = r.answer("file_action", {{"action", "mkdir"}, {"path", made.string()}});
         d += " / exists=" + std::to_string(fs::is_directory(made));
         // Where the account may not write: an error, and nothing there.
         const fs::path refused = "/usr/vc-accounts-refused-" + std::to_string(::getpid());
         // The path carries this process's id, the same for every account, so it needs no
         // replacing. The second check shows that a refused mkdir left nothing behind.
         d += " / " + tool_error(r.answer("file_action",
                                          {{"action", "mkdir"}, {"path", refused.string()}}));
         d += " / exists=" + std::to_string(fs::exists(refused));
         return d;
     }},
    {"NetworkOverviewAndDiagnostic",
     [](AccountRun& r) {
         auto a = r.call("get_network_overview", json::object());
         if (!a.ok()) return "error: " + a.error().message;
         const json j = json::parse(*a);
         std::string d = "interfaces=" + j["interfaces"].dump();
         // Sockets may come and go between calls, so only the presence of listening ports is
         // compared, while the interfaces must match in full.
         d += " listening>0=" + std::to_string(!j["listening_ports"].empty());
         const std::string target = "http://127.0.0.1:" + std::to_string(r.t.closed_port()) + "/";
         std::string diag =
             r.answer("run_network_diagnostic", {{"tool", "curl"}, {"target", target}});
         // curl's own timing figures differ between runs.
         const auto cut = diag.find("Failed to connect");
         d += " / curl: " + (cut == std::string::npos ? diag : diag.substr(cut, 40));
         return d;
     }},
    {"PowerCommandsReportWhatHappened",
     [](AccountRun& r) {
         const std::string log = r.t.shared_log("power-" + r.name + ".log");
         // Takes the place of the refusing sudo from SetUp, and does so anew for each account
         // because the end of this row installs a refusing one again.
         r.t.stub("sudo", vc::test::recording_stub(log, "", 0));
         std::string d = r.answer("reboot_server", json::object());
         d += " / " + r.answer("stop_server", json::object());
         // Read before the stubs change: the log must hold exactly one shutdown with -r and one
         // with -h.
         d += " / " + AppFixture::read_log(log);
         // Every form refused over a live connection: the server's reason, not "sent". The
         // bare tools are stand-ins too, so nothing real is ever reached.
         r.t.stub("sudo", "#!/bin/sh\necho 'sudo: a password is required' >&2\nexit 1\n");
         r.t.stub("reboot", "#!/bin/sh\necho 'reboot: must be superuser.' >&2\nexit 1\n");
         r.t.stub("poweroff", "#!/bin/sh\necho 'poweroff: must be superuser.' >&2\nexit 1\n");
         // With sudo and the bare tools all refusing, both answers have to be errors that carry
         // the tool's own reason.
         d += " / " + r.answer("reboot_server", json::object());
         d += " / " + r.answer("stop_server", json::object());
         return d;
     },
     "\"Reboot command sent to loopback <user>. Server is restarting.\" / \"Shutdown signal sent "
     "to loopback <user>. Server is powering off.\" / [shutdown][-r][now]\n[shutdown][-h][now]\n"
     " / error: Reboot failed: reboot: must be superuser.\nAs root this needs password-less sudo "
     "for <user>: sudo asks this account for a password, which the console cannot give. / "
     "error: Shutdown failed: poweroff: must be superuser.\nAs root this needs password-less "
     "sudo for <user>: sudo asks this account for a password, which the console cannot give."},
    {"AWrongCurrentPasswordChangesNothing",
     [](AccountRun& r) {
         // What is compared is the text of the answer alone, with the account's name taken out.
         std::string d =
             r.answer("change_server_password", {{"targetUsername", r.name},
                                                 {"currentPassword", "not-the-password"},
                                                 {"newPassword", "Vc-Never-Set-9"},
                                                 {"updateSavedCredentials", false}});
         replace_all(d, r.name, "<user>");
         return d;
     }},
};

// The account's own names made alike.
std::string normalised(std::string digest, const std::string& name) {
    // The home path goes first: replacing the name first would leave "/home/<user>", and "<home>"
    // would never match.
    replace_all(digest, "/home/" + name, "<home>");
    replace_all(digest, name, "<user>");
    return digest;
}

// Runs the row on the bash account, then on each other account, and compares the digests. The
// checks are EXPECT, so one differing account does not hide the results of those after it.
TEST_P(AccountsAnswerAlike, AsTheBashAccount) {
    const Row& row = GetParam();
    AccountRun bash = account(SshUser::Key);
    const std::string want = normalised(row.digest(bash), bash.name);
    if (row.bash_answer != nullptr) {
        // Catches a fault that all accounts share, which comparing them with each other would
        // miss.
        EXPECT_EQ(want, row.bash_answer) << "the bash account";
    }
    for (const SshUser user : vc::test::kRealWorldUsers) {
        AccountRun other = account(user);
        const std::string got = normalised(row.digest(other), other.name);
        EXPECT_EQ(got, want) << other.name << " (login shell " << SshdFixture::login_shell(user)
                             << ")";
        // Looked for separately, because start-up output that had also reached the bash answer
        // would pass the comparison above.
        for (const auto& line : SshdFixture::chatter_lines()) {
            EXPECT_EQ(got.find(line), std::string::npos) << other.name << ": " << line;
        }
    }
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Commands, AccountsAnswerAlike, ::testing::ValuesIn(kRows),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
