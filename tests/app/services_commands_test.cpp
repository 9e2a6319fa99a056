// Service commands: the unit listing parser, and get_services / manage_service through the
// dispatcher against the loopback sshd with stand-ins for systemctl and sudo.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/services.hpp"
#include "protocol/json_writer.hpp"
#include "ssh/quote.hpp"
#include "support/app_fixture.hpp"
#include "support/fixtures.hpp"
#include "support/sshd_fixture.hpp"

using vc::commands::parse_service_units;
using vc::commands::ServiceUnitItem;
using vc::test::AppFixture;
using vc::test::ClosedPort;
using vc::test::SshdFixture;
using vc::test::SshUser;

namespace {

// Serves as the expected value in other tests too: the coloured listing and get_services are
// compared with it. The next test ties it to literal values, so that a parser fault common to both
// sides does not go unseen.
std::vector<ServiceUnitItem> recorded_units() {
    return parse_service_units(vc::testing::read_fixture("remote/systemctl-list-units.txt"));
}

TEST(ServiceUnitListing, RecordedListingGivesEveryUnitInOrder) {
    const auto units = recorded_units();
    // ASSERT rather than EXPECT, since front() and the indexes below would reach outside the
    // vector if the listing came out short.
    ASSERT_EQ(units.size(), 13u);
    EXPECT_EQ(units.front(), (ServiceUnitItem{"apparmor.service", "loaded", "active", "exited",
                                              "Load AppArmor profiles"}));
    // A unit that others refer to but that is not installed stays in the list with the load state
    // "not-found". Its description is simply its own name.
    EXPECT_EQ(units[3], (ServiceUnitItem{"auditd.service", "not-found", "inactive", "dead",
                                         "auditd.service"}));
    EXPECT_EQ(units[8],
              (ServiceUnitItem{"nginx.service", "loaded", "failed", "failed",
                               "A high performance web server and a reverse proxy server"}));
    EXPECT_EQ(units.back().name, "user@1000.service");
}

TEST(ServiceUnitListing, ColourSequencesDoNotReachTheFields) {
    // What systemctl prints under the command wrapper's SYSTEMD_COLORS=1.
    const auto coloured =
        parse_service_units(vc::testing::read_fixture("remote/systemctl-list-units-colour.txt"));
    // Compares the whole vectors: count, order and all fields. A leftover escape byte in one field
    // would be enough to fail.
    EXPECT_EQ(coloured, recorded_units());
}

// A line is read by its words, not by column positions. Markers at the start are dropped, the
// first four words fill the fixed fields, and what is left becomes the description with one space
// between words. With fewer than four words the line gives no unit.
TEST(ServiceUnitListing, LineShapes) {
    struct Case {
        const char* line;
        std::vector<ServiceUnitItem> units;
    };
    // In the first row the dot goes and "A  web   server" becomes "A web server". The marker may
    // touch the name or be a mix of "*" and dots, and it does not count as a word: "gone.service
    // not-found inactive" has three words left and is dropped. Four words are enough, with an
    // empty description. The content is not checked, so "any four words here" passes as a unit.
    const Case cases[] = {
        {"\xE2\x97\x8F nginx.service loaded failed failed A  web   server",
         {{"nginx.service", "loaded", "failed", "failed", "A web server"}}},
        {"  cron.service   loaded active running Regular background program",
         {{"cron.service", "loaded", "active", "running", "Regular background program"}}},
        {"\xE2\x97\x8Fnginx.service loaded failed failed Web",
         {{"nginx.service", "loaded", "failed", "failed", "Web"}}},
        {"* ssh.service loaded active running OpenBSD Secure Shell server",
         {{"ssh.service", "loaded", "active", "running", "OpenBSD Secure Shell server"}}},
        {"*\xE2\x97\x8F* x.service a b c", {{"x.service", "a", "b", "c", ""}}},
        {"ssh.service\tloaded\tactive\trunning\tOpenBSD\t\tSecure\r",
         {{"ssh.service", "loaded", "active", "running", "OpenBSD Secure"}}},
        {"dbus.service loaded active running",
         {{"dbus.service", "loaded", "active", "running", ""}}},
        {"any four words here", {{"any", "four", "words", "here", ""}}},
        {"\xE2\x97\x8F gone.service not-found inactive", {}},
        {"three tokens only", {}},
        {"", {}},
        // A no-break space separates columns like any other white space.
        {"a.service\xC2\xA0loaded active running X",
         {{"a.service", "loaded", "active", "running", "X"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_service_units(c.line), c.units) << c.line;
    }
    // Five lines go in. The blank one, the one of spaces and the one of two words give nothing,
    // which leaves "a b c d" and "e f g h i".
    EXPECT_EQ(parse_service_units("a b c d\n\n  \nshort line\ne f g h i\n").size(), 2u);
}

// Text is compared rather than parsed JSON, because key order would be lost in parsing. An empty
// description is still written as "", not left out, and the quote in the name is escaped.
TEST(ServiceUnitListing, JsonFormHasTheKeysInOrder) {
    const ServiceUnitItem u{"a\"b.service", "loaded", "active", "running", ""};
    EXPECT_EQ(vc::json::to_json(u),
              R"({"name":"a\"b.service","load":"loaded","active":"active","sub":"running",)"
              R"("description":""})");
}

// The order of the redirections matters. "2>&1 >/dev/null" first sends standard error to where
// standard output goes, then discards standard output, so sudo's complaint arrives on standard
// output while the plain attempt's arrives on standard error. That keeps the two reasons apart.
// "||" starts the second attempt when the first fails, and "--" ends the options, so a name with a
// leading "-" stays a name. The quote in a b'c is written by closing the quotes, adding \' and
// opening them again.
TEST(ServiceActionCommand, NameIsOneLiteralWordAndSudoFallsBack) {
    EXPECT_EQ(vc::commands::service_action_command("restart", "a b'c"),
              "sudo systemctl restart -- 'a b'\\''c' 2>&1 >/dev/null || "
              "systemctl restart -- 'a b'\\''c' >/dev/null");
    for (const char* a : {"start", "stop", "restart", "reload", "enable", "disable", "status"}) {
        EXPECT_TRUE(vc::commands::is_service_action(a)) << a;
    }
    // No trimming and no change of case happens before the comparison. "kill" and "mask" are real
    // systemctl verbs, but they are not on the list and are refused like a typing error.
    for (const char* a : {"Restart", " start", "start ", "", "kill", "mask"}) {
        EXPECT_FALSE(vc::commands::is_service_action(a)) << a;
    }
}

// Chooses between the two error texts that the combined command brings back. sudo's attempt wins
// if it holds something other than sudo's own complaints, otherwise the plain attempt does, and
// sudo's words are the last resort when the other text is empty.
TEST(ServiceFailure, TheAttemptThatFailedGivesTheReason) {
    struct Case {
        // The error text of the sudo attempt, which the command sends over standard output.
        const char* sudo_attempt;
        const char* fallback;
        const char* detail;
    };
    // sudo's own words come in several shapes, so a test for "sudo:" at the start is not enough:
    // there is the shell's "command not found", the sudoers sentence that starts with the account
    // name, and the "[sudo] password" prompt. The ghost.service row is the opposite case: the text
    // is systemctl's, so sudo did run it, and the later "Access denied" must not hide "not found".
    // Line endings come through as they are, while a shell's lead-in such as "sh: 1: " is cut.
    const Case cases[] = {
        // sudo could not run anything: its words are noise, the plain attempt is the reason.
        {"sudo: a terminal is required to read the password; either use the -S option to read "
         "from standard input or configure an askpass helper\nsudo: a password is required\n",
         "Failed to start x.service: Access denied\n",
         "Failed to start x.service: Access denied\n"},
        {"bash: line 1: sudo: command not found\n",
         "Failed to stop x.service: Interactive authentication required.\n",
         "Failed to stop x.service: Interactive authentication required.\n"},
        {"ops is not in the sudoers file.  This incident will be reported.\n", "denied\n",
         "denied\n"},
        {"[sudo] password for ops: \nsudo: 1 incorrect password attempt\n", "denied\n", "denied\n"},
        // sudo ran systemctl, which failed: that is the reason, the plain retry only lacks rights.
        {"Failed to restart ghost.service: Unit ghost.service not found.\n",
         "Failed to restart ghost.service: Access denied\n",
         "Failed to restart ghost.service: Unit ghost.service not found.\n"},
        // Nothing better to say than sudo's words, or only the connection's.
        {"sudo: a password is required\n", "", "sudo: a password is required\n"},
        {"", "ssh: connect to host 127.0.0.1 port 9: Connection refused\r\n",
         "ssh: connect to host 127.0.0.1 port 9: Connection refused\r\n"},
        {"", "sh: 1: systemctl: not found\n", "systemctl: not found\n"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vc::commands::service_failure_detail(c.sudo_attempt, c.fallback), c.detail)
            << c.sudo_attempt << " | " << c.fallback;
    }
}

// A stand-in that logs its arguments, prints `err` on standard error and exits with `code`.
std::string failing_stub(const std::string& log, const std::string& err, int code) {
    // printf repeats its format for each argument, so "stop -- x" is logged as [stop][--][x] and a
    // name with spaces stays in one pair of brackets. ">>" appends, one line for each call, so a
    // log also shows how often the tool ran. Both the path and the text are quoted for the shell,
    // and '%s' prints the text without reading backslashes or percent signs in it or adding a
    // newline.
    return "#!/bin/sh\n{ printf '[%s]' \"$@\"; echo; } >> " + vc::shell_quote(log) +
           "\nprintf '%s' " + vc::shell_quote(err) + " >&2\nexit " + std::to_string(code) + "\n";
}

// GoogleTest makes a new object for each test, so the application and the saved server start
// afresh. The stubs do not belong to it: they go into the shared sshd fixture. A test that gets as
// far as systemctl therefore installs its own version first.
class ServiceCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SshdFixture::get(); }

    // Runs before each test and puts the refusing sudo back in place, so that a test which
    // installs another sudo does not pass it on to the next. The log paths have to be set first,
    // because the stub's script has the path written into it.
    void SetUp() override {
        server_ = SshdFixture::get().server(SshUser::Key);
        app_.save_server(server_);
        systemctl_log_ = app_.shared_log("systemctl.log");
        sudo_log_ = app_.shared_log("sudo.log");
        // sudo never gets a password here: it fails the way it does without a terminal.
        SshdFixture::get().add_stub("sudo",
                                    failing_stub(sudo_log_, "sudo: a password is required\n", 1));
    }

    // Takes the extra keys by value and adds the id of the saved server. An id passed in would be
    // overwritten, so tests that aim at another server build their JSON themselves.
    nlohmann::json args(nlohmann::json extra = nlohmann::json::object()) const {
        extra["serverId"] = server_.id;
        return extra;
    }

    AppFixture app_;
    vc::ServerConfig server_;
    std::string systemctl_log_, sudo_log_;
};

// The stub prints the coloured recording while the expected value comes from the plain one, so the
// colours must be gone after the whole way through ssh, parser and JSON. The log pins the exact
// options, among them --no-legend, without which header and footer lines would reach the parser.
TEST_F(ServiceCommands, GetServicesAnswersTheRemoteListing) {
    SshdFixture::get().add_stub(
        "systemctl",
        vc::test::recording_stub(
            systemctl_log_, vc::testing::read_fixture("remote/systemctl-list-units-colour.txt")));
    auto r = app_.invoke("get_services", args());
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, vc::json::to_json(recorded_units()));
    EXPECT_EQ(AppFixture::read_log(systemctl_log_),
              "[list-units][--type=service][--all][--no-pager][--no-legend]\n");
}

// One unit line on standard output is enough for an answer. Exit code 1 and the complaint on
// standard error are then passed over, although the same complaint without units is an error in
// the next test.
TEST_F(ServiceCommands, GetServicesIgnoresExitCodeAndErrorOutput) {
    SshdFixture::get().add_stub("systemctl",
                                "#!/bin/sh\necho 'a.service loaded active running A'\n"
                                "echo 'System has not been booted with systemd' >&2\nexit 1\n");
    auto r = app_.invoke("get_services", args());
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, R"([{"name":"a.service","load":"loaded","active":"active","sub":"running",)"
                  R"("description":"A"}])");
}

// With no units in the output, the error text and the exit code decide between an empty list, the
// sentence about systemd and a reason quoted from systemctl.
TEST_F(ServiceCommands, GetServicesOfAServerWithoutSystemdSaysSo) {
    struct Case {
        const char* what;
        std::string stub;
        const char* error;  // nullptr: the listing answers an empty list
    };
    const char* no_systemd =
        "This server does not run systemd, so it has no systemd services to list.";
    // The two "Failed to" rows show where the line runs. "Failed to connect to bus" means there is
    // no manager to ask and gets the fixed sentence. "Failed to list units" comes from a manager
    // that refused, so its own words follow "Cannot list the services: " without the newline. Exit
    // code 127 is what a shell returns for a command it cannot find.
    const Case cases[] = {
        // Recorded from systemctl on a machine whose PID 1 is not systemd.
        {"PID 1 is another init",
         failing_stub(
             systemctl_log_,
             vc::testing::read_fixture("remote/systemctl-list-units-no-systemd.stderr.txt"), 1),
         no_systemd},
        {"systemd installed, its bus not there",
         failing_stub(systemctl_log_, "Failed to connect to bus: No such file or directory\n", 1),
         no_systemd},
        {"no systemctl at all", failing_stub(systemctl_log_, "sh: 1: systemctl: not found\n", 127),
         no_systemd},
        // systemd runs and has no units: an empty list. A refusal for another reason says why.
        {"no units", failing_stub(systemctl_log_, "", 0), nullptr},
        {"another refusal",
         failing_stub(systemctl_log_, "Failed to list units: Access denied\n", 1),
         "Cannot list the services: Failed to list units: Access denied"},
    };
    for (const auto& c : cases) {
        // Replaces the stub of the row before, since both have the same name.
        SshdFixture::get().add_stub("systemctl", c.stub);
        auto r = app_.invoke("get_services", args());
        if (c.error) {
            // *r is read when the assertion fails, which means that r holds an answer, so the
            // message can show it. The other branch does the same with error().
            ASSERT_FALSE(r.ok()) << c.what << ": " << *r;
            EXPECT_EQ(r.error().message, c.error) << c.what;
        } else {
            ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message;
            EXPECT_EQ(*r, "[]") << c.what;
        }
    }
}

// The listing and the no-systemd line read alike whatever the account's login shell or tools.
TEST_F(ServiceCommands, GetServicesAnswersAlikeOnEveryAccount) {
    // One world answers on standard output with success, the other on standard error with exit
    // code 1. Both ways through get_services are thus tried with each account.
    const struct {
        const char* what;
        std::string stub;
    } worlds[] = {
        {"systemd",
         vc::test::recording_stub(
             systemctl_log_, vc::testing::read_fixture("remote/systemctl-list-units-colour.txt"))},
        {"no systemd",
         failing_stub(
             systemctl_log_,
             vc::testing::read_fixture("remote/systemctl-list-units-no-systemd.stderr.txt"), 1)},
    };
    for (const auto& world : worlds) {
        SshdFixture::get().add_stub("systemctl", world.stub);
        // The answer for the fixture's own server is the yardstick. It is fetched again for each
        // world, because the stub has changed.
        const auto bash = app_.invoke("get_services", args());
        for (SshUser user : vc::test::kRealWorldUsers) {
            auto s = SshdFixture::get().server(user);
            // An id of its own lets the next call pick this account and leaves the entry of
            // server_ as it is.
            s.id = "services-" + SshdFixture::username(user);
            app_.save_server(s);
            const auto r = app_.invoke("get_services", nlohmann::json{{"serverId", s.id}});
            // Compares success with success first, and stops there if they differ. The line below
            // can then compare two answers or two error messages, never one with the other.
            ASSERT_EQ(r.ok(), bash.ok()) << world.what << ", " << s.username;
            EXPECT_EQ(r.ok() ? *r : r.error().message, bash.ok() ? *bash : bash.error().message)
                << world.what << ", " << s.username;
        }
    }
}

// With a wrong action and an unknown server at once, the complaint is about the action, so that
// check comes first. The third row has a valid action and gets as far as the server lookup. The
// action is quoted back untrimmed, which is why " stop" gives two spaces.
TEST_F(ServiceCommands, ManageServiceChecksTheActionBeforeTheServer) {
    struct Case {
        // nullptr stands for the saved server, whose id is not known when the table is written.
        // That row shows that a wrong action is refused for a server that exists too.
        const char* server_id;
        const char* action;
        const char* error;
    };
    const Case cases[] = {
        {"no-such-server", "Restart", "Invalid service action: Restart"},
        {"no-such-server", " stop", "Invalid service action:  stop"},
        {"no-such-server", "restart", "Server not found"},
        {nullptr, "kill", "Invalid service action: kill"},
    };
    for (const auto& c : cases) {
        nlohmann::json a = {{"serverId", c.server_id ? c.server_id : server_.id},
                            {"serviceName", "nginx.service"},
                            {"action", c.action}};
        auto r = app_.invoke("manage_service", a);
        ASSERT_FALSE(r.ok()) << c.action;
        EXPECT_EQ(r.error().message, c.error);
    }
    // The log is still empty, so not one of the rows started a remote command.
    EXPECT_EQ(AppFixture::read_log(sudo_log_), "");
}

TEST_F(ServiceCommands, ManageServicePassesTheNameAsOneWordAndFallsBackFromSudo) {
    SshdFixture::get().add_stub("systemctl", vc::test::recording_stub(systemctl_log_, "ignored"));
    // In the account's home: a unit name holds no "/".
    const std::string touched = "vc_pwned_" + std::to_string(::getpid());
    // The sshd runs on this machine, so the test can look into the account's home directly. A
    // remote command starts in that directory, and the bare file name in the unit name would end
    // up there.
    const std::string marker = "/home/" + server_.username + "/" + touched;
    // The single quote would end a quoted word, and the text after it would then run as commands
    // of its own. The $(id) and the backquotes try the same by substitution. The process id in the
    // file name keeps a file from another run from being mistaken for this one's.
    const std::string name = "my unit'; touch " + touched + "; echo '$(id)`id`\"";
    auto r = app_.invoke("manage_service", args({{"serviceName", name}, {"action", "restart"}}));
    ASSERT_TRUE(r.ok()) << r.error().message;
    // The name comes back unchanged inside a JSON string, and what systemctl printed, "ignored",
    // is not in the answer.
    EXPECT_EQ(*r,
              vc::json::to_json("Service " + name + " action 'restart' executed successfully."));
    // The two logs together show both attempts: sudo gets "systemctl" as its first argument,
    // fails, and then systemctl is called directly with the same words. The whole name sits in one
    // pair of brackets each time.
    EXPECT_EQ(AppFixture::read_log(sudo_log_), "[systemctl][restart][--][" + name + "]\n");
    EXPECT_EQ(AppFixture::read_log(systemctl_log_), "[restart][--][" + name + "]\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ServiceCommands, ManageServiceSucceedsThroughSudoAlone) {
    // This sudo logs its arguments and ends with success, but does not start systemctl. A line in
    // systemctl's log could therefore come from the fallback alone.
    SshdFixture::get().add_stub("sudo", vc::test::recording_stub(sudo_log_, ""));
    SshdFixture::get().add_stub("systemctl", vc::test::recording_stub(systemctl_log_, ""));
    auto r = app_.invoke("manage_service", args({{"serviceName", "-x"}, {"action", "reload"}}));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, R"("Service -x action 'reload' executed successfully.")");
    EXPECT_EQ(AppFixture::read_log(sudo_log_), "[systemctl][reload][--][-x]\n");
    // Empty because "||" skips the plain attempt after a success. A second call would carry out
    // the action twice.
    EXPECT_EQ(AppFixture::read_log(systemctl_log_), "");
}

TEST_F(ServiceCommands, ManageServiceFailureGivesTheReasonOfTheAttemptThatFailed) {
    // sudo refused (no terminal for its password): the plain attempt's reason alone.
    SshdFixture::get().add_stub(
        "systemctl",
        failing_stub(systemctl_log_,
                     "Failed to restart ghost.service: Unit ghost.service not found.\n", 5));
    auto r = app_.invoke("manage_service",
                         args({{"serviceName", "ghost.service"}, {"action", "restart"}}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "Service action failed: Failed to restart ghost.service: Unit ghost.service not "
              "found.\n");
    EXPECT_EQ(AppFixture::read_log(sudo_log_), "[systemctl][restart][--][ghost.service]\n");

    // sudo let systemctl run and it failed: that reason, not the retry's lack of rights.
    SshdFixture::get().add_stub("sudo", "#!/bin/sh\nVC_AS_ROOT=1 exec \"$@\"\n");
    // Both attempts fail with code 5. The first, through sudo, says "not loaded", and the plain
    // retry says "Access denied". The expected message holds the first text alone. The line on
    // standard output is discarded in both attempts by the redirections.
    SshdFixture::get().add_stub(
        "systemctl",
        "#!/bin/sh\nif [ \"$VC_AS_ROOT\" = 1 ]; then\n"
        "  echo 'Failed to stop ghost.service: Unit ghost.service not loaded.' >&2\n"
        "else\n  echo 'Failed to stop ghost.service: Access denied' >&2\nfi\n"
        "echo 'stdout never shows'\nexit 5\n");
    r = app_.invoke("manage_service", args({{"serviceName", "ghost.service"}, {"action", "stop"}}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "Service action failed: Failed to stop ghost.service: Unit ghost.service not "
              "loaded.\n");
}

// Quoting for the shell does not help against these names, since systemctl itself gives them a
// meaning: "*" would match many units, and a path stands for a mount or device unit. They have to
// be refused before a command is built.
TEST_F(ServiceCommands, ManageServiceRefusesNamesThatSystemctlReadsAsPatternsOrPaths) {
    SshdFixture::get().add_stub("systemctl", vc::test::recording_stub(systemctl_log_, ""));
    const char* wildcard = "Invalid service name: wildcard characters (*, ?, [) are not allowed";
    // systemctl reads a name with "/" as a path: "stop /home" would unmount it.
    const char* path =
        "Invalid service name: \"/\" is not allowed (systemctl would take the name for a path)";
    // The position of the character does not matter: "home.mount/" is refused for a slash at its
    // end, and "[a-z]ginx.service" for its opening bracket. An empty name has a message of its
    // own.
    const std::pair<const char*, const char*> cases[] = {
        {"*", wildcard},
        {"nginx*", wildcard},
        {"ngin?.service", wildcard},
        {"[a-z]ginx.service", wildcard},
        {"/home", path},
        {"/dev/sda", path},
        {"../../etc/passwd", path},
        {"home.mount/", path},
        {"", "Invalid service name: the name is empty"},
    };
    for (const auto& [name, error] : cases) {
        // One action that changes a unit and one that merely reads it, because status is run by a
        // different command line and has to apply the same check.
        for (const char* action : {"stop", "status"}) {
            auto r =
                app_.invoke("manage_service", args({{"serviceName", name}, {"action", action}}));
            ASSERT_FALSE(r.ok()) << name;
            EXPECT_EQ(r.error().message, error) << name;
        }
    }
    // Both logs are empty after all names and actions, so the refusals came before either tool was
    // started.
    EXPECT_EQ(AppFixture::read_log(sudo_log_), "");
    EXPECT_EQ(AppFixture::read_log(systemctl_log_), "");
}

// The Status action answers what systemctl status prints, for a unit that runs (0) as for
// one that does not (3); only a unit that is not there (4) or a refusal is a failure.
TEST_F(ServiceCommands, StatusAnswersSystemctlsOutput) {
    // In the form systemd 252 prints it, with its colours (SYSTEMD_COLORS=1).
    const std::string active =
        "\033[0;1;32m\xE2\x97\x8F\033[0m ssh.service - OpenBSD Secure Shell server\n"
        "     Loaded: loaded (/lib/systemd/system/ssh.service; enabled; preset: enabled)\n"
        "     Active: \033[0;1;32mactive (running)\033[0m since Thu 2026-12-17 09:00:00 UTC; "
        "1 day ago\n"
        "   Main PID: 612 (sshd)\n";
    // The same text with the escape sequences taken out. The dot in front of the name stays here,
    // unlike in the listing, because the text is shown as it is and not split into fields.
    const std::string plain =
        "\xE2\x97\x8F ssh.service - OpenBSD Secure Shell server\n"
        "     Loaded: loaded (/lib/systemd/system/ssh.service; enabled; preset: enabled)\n"
        "     Active: active (running) since Thu 2026-12-17 09:00:00 UTC; 1 day ago\n"
        "   Main PID: 612 (sshd)\n";
    const std::string dead =
        "\xE2\x97\x8B cron.service - Regular background program processing daemon\n"
        "     Loaded: loaded (/lib/systemd/system/cron.service; disabled; preset: enabled)\n"
        "     Active: inactive (dead)\n";
    struct Case {
        const char* what;
        std::string out, err;
        // 0 and 3 are answers, 1 and 4 are failures, so a plain test for zero would turn a stopped
        // unit into an error.
        int code;
        std::string answer;  // a JSON text, or the error
        bool ok;
    };
    const Case cases[] = {
        {"running", active, "", 0, vc::json::to_json(plain), true},
        {"not running", dead, "", 3, vc::json::to_json(dead), true},
        {"no such unit", "", "Unit ghost.service could not be found.\n", 4,
         "Service action failed: Unit ghost.service could not be found.\n", false},
        {"no systemd", "",
         "System has not been booted with systemd as init system (PID 1). Can't operate.\n", 1,
         "Service action failed: System has not been booted with systemd as init system (PID 1). "
         "Can't operate.\n",
         false},
    };
    for (const auto& c : cases) {
        // The stub appends to its log, so without this the second row would find two lines where
        // one is expected. resize_file throws for a missing file, which means the log has to exist
        // before the first stub has run.
        std::filesystem::resize_file(systemctl_log_, 0);
        // Written out here because these rows need a text on each stream and an exit code of their
        // own, while failing_stub prints on standard error alone.
        SshdFixture::get().add_stub("systemctl", "#!/bin/sh\n{ printf '[%s]' \"$@\"; echo; } >> " +
                                                     vc::shell_quote(systemctl_log_) +
                                                     "\nprintf '%s' " + vc::shell_quote(c.out) +
                                                     "\nprintf '%s' " + vc::shell_quote(c.err) +
                                                     " >&2\nexit " + std::to_string(c.code) + "\n");
        auto r = app_.invoke("manage_service",
                             args({{"serviceName", "ssh.service"}, {"action", "status"}}));
        ASSERT_EQ(r.ok(), c.ok) << c.what << ": " << (r.ok() ? *r : r.error().message);
        EXPECT_EQ(r.ok() ? *r : r.error().message, c.answer) << c.what;
        // A read: no sudo, and the unit's whole lines.
        EXPECT_EQ(AppFixture::read_log(systemctl_log_),
                  "[status][--no-pager][--full][--][ssh.service]\n")
            << c.what;
    }
    EXPECT_EQ(AppFixture::read_log(sudo_log_), "");
}

// sudo is the refusing one from SetUp, so the text comes from the plain attempt. Both of its lines
// are kept, with their newlines but without the colours.
TEST_F(ServiceCommands, ColouredOutputArrivesAsPlainValidText) {
    // systemctl's own error output under SYSTEMD_COLORS=1, recorded on a machine without a
    // running service manager.
    SshdFixture::get().add_stub(
        "systemctl",
        failing_stub(systemctl_log_,
                     vc::testing::read_fixture("remote/systemctl-restart-colour.txt"), 1));
    auto failed = app_.invoke("manage_service",
                              args({{"serviceName", "ghost.service"}, {"action", "restart"}}));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message,
              "Service action failed: "
              "System has not been booted with systemd as init system (PID 1). Can't operate.\n"
              "Failed to connect to bus: Host is down\n");

    // A colour sequence cut by a multi-byte character leaves the character whole.
    SshdFixture::get().add_stub(
        "systemctl",
        "#!/bin/sh\nprintf 'cafe.service loaded active running Caf\\033[1\\303\\251\\n'\n");
    // The sequence ESC [ 1 never gets its closing letter. The bytes \303\251 that follow are "é"
    // in UTF-8. Removing the sequence must stop in front of them: taking the first byte along
    // would leave half a character and make the JSON invalid.
    auto listed = app_.invoke("get_services", args());
    ASSERT_TRUE(listed.ok()) << listed.error().message;
    EXPECT_EQ(*listed, R"([{"name":"cafe.service","load":"loaded","active":"active",)"
                       R"("sub":"running","description":"Café"}])");
}

TEST_F(ServiceCommands, UnreachableServer) {
    ClosedPort closed;
    auto s = server_;
    // Saved under a second id, so the working server of the fixture stays as it is.
    s.id = server_.id + "-closed";
    s.port = closed.port();
    app_.save_server(s);
    const std::string refused = "ssh: connect to host 127.0.0.1 port " +
                                std::to_string(closed.port()) + ": Connection refused";

    // The two commands word the same refusal differently. The listing reports a connection
    // failure, while manage_service puts its usual phrase in front of ssh's text.
    auto list = app_.invoke("get_services", nlohmann::json{{"serverId", s.id}});
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().message, "SSH connection failed: " + refused);

    auto manage = app_.invoke(
        "manage_service",
        nlohmann::json{{"serverId", s.id}, {"serviceName", "ssh.service"}, {"action", "restart"}});
    ASSERT_FALSE(manage.ok());
    // ssh writes the refusal on standard error and nothing on standard output, so for the choice
    // of reason the sudo attempt is empty and the other text is used. It keeps its line ending,
    // hence the comparison of the start alone.
    EXPECT_EQ(manage.error().message.rfind("Service action failed: " + refused, 0), 0u)
        << manage.error().message;
}

TEST_F(ServiceCommands, UnknownServer) {
    // The saved id with one more letter: an id that merely begins like a known one must not find
    // it.
    auto r = app_.invoke("get_services", nlohmann::json{{"serverId", server_.id + "X"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Server not found");
}

}  // namespace
