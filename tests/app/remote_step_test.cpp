// The shared run-and-check step of the command bodies, and the app fixture they are tested with.
#include <gtest/gtest.h>

#include "app/commands/remote.hpp"
#include "support/app_fixture.hpp"
#include "support/async.hpp"
#include "support/sshd_fixture.hpp"

using vc::ServerConfig;
using vc::SshExecResult;
using vc::commands::OnSshFailure;
using vc::test::AppFixture;
using vc::test::ClosedPort;
using vc::test::SshdFixture;
using vc::test::SshUser;

namespace {

// Holds what the tests that really log in over ssh have in common. The two table tests below work
// on plain values and use TEST instead, so they need no server.
class RemoteStep : public ::testing::Test {
protected:
    // GoogleTest calls this once, ahead of the suite's first test. The result is dropped: the call
    // is there so that whatever the first get() has to set up is done before a test body runs.
    static void SetUpTestSuite() { SshdFixture::get(); }
    // Returned by value, so a test may change its copy, as the one with the closed port does,
    // without touching the server that the other tests use.
    static ServerConfig key_server() { return SshdFixture::get().server(SshUser::Key); }
};

// ssh exits with 255 for its own errors, but a remote command can end with 255 too. Standard
// output settles it: the row with "partial" shows that the command ran, so it is no connection
// failure even though the code is 255.
TEST(SshConnectionCheck, OnlyExit255WithEmptyOutputIsAConnectionFailure) {
    struct Case {
        // Filled in the order standard output, standard error, exit code and a fourth value that
        // is the same in all rows. The first row's error text ends in "\r\n", which the expected
        // message no longer has.
        SshExecResult r;
        const char* error;  // nullptr: no failure
    };
    const Case cases[] = {
        {{"", "ssh: connect to host 127.0.0.1 port 9: Connection refused\r\n", 255, "~"},
         "SSH connection failed: ssh: connect to host 127.0.0.1 port 9: Connection refused"},
        {{"", "", 255, "~"}, "SSH connection failed: "},
        {{"partial\n", "boom\n", 255, "~"}, nullptr},  // the remote command itself ran
        {{"", "no such file\n", 1, "~"}, nullptr},
        {{"", "", 0, "~"}, nullptr},
    };
    for (const auto& c : cases) {
        auto ok = vc::commands::check_ssh_connection(c.r);
        if (c.error) {
            // ASSERT leaves the test here if the check passed by mistake, so that error() below is
            // not read from a success.
            ASSERT_FALSE(ok.ok()) << c.r.stderr;
            EXPECT_EQ(ok.error().message, c.error);
        } else {
            EXPECT_TRUE(ok.ok()) << ok.error().message;
        }
    }
}

// A lead-in is the shell's name, perhaps with a path or a login shell's leading "-", then what
// that shell puts before its message. For sh, ash and fish the name and ": " are enough. For bash
// and zsh a line number must follow: "zsh:1: x" is cut, "zsh: x" is not. The word before bash's
// number may be in another language and hold bytes beyond ASCII, but no digit, so "l1ne 1" stays.
// In zsh's form the command name sits inside the lead-in and goes with it: "zsh:kill:1: kill
// 999999 failed" becomes "kill 999999 failed".
TEST(ShellLeadIn, EveryShellsAndLocalesLeadInGoes) {
    struct Case {
        const char* stderr_text;
        const char* readable;
    };
    // Recorded from each shell's `-c` (kill of a pid that does not exist, an unknown command).
    const Case cases[] = {
        {"bash: line 1: kill: (999999) - No such process\n", "kill: (999999) - No such process\n"},
        {"bash: Zeile 1: kill: (999999) - Prozess nicht gefunden\n",
         "kill: (999999) - Prozess nicht gefunden\n"},
        {"bash: l\xC3\xADnea 1: kill: (999999) - No existe el proceso\n",
         "kill: (999999) - No existe el proceso\n"},
        {"dash: 1: kill: No such process\n", "kill: No such process\n"},
        {"sh: 1: kill: No such process\n", "kill: No such process\n"},
        {"zsh:kill:1: kill 999999 failed: no such process\n",
         "kill 999999 failed: no such process\n"},
        {"zsh:1: command not found: nosuchcmd\n", "command not found: nosuchcmd\n"},
        {"ash: can't kill pid 999999: No such process\n",
         "can't kill pid 999999: No such process\n"},
        {"sh: can't kill pid 999999: No such process\n",
         "can't kill pid 999999: No such process\n"},
        {"/usr/local/lib/vc-test-accounts/ash: nosuchcmd: not found\n", "nosuchcmd: not found\n"},
        {"fish: Unknown command: nosuchcmd\n", "Unknown command: nosuchcmd\n"},
        {"-zsh:cd:1: no such file or directory: /x\n", "no such file or directory: /x\n"},
        // Each line on its own; lines without a lead-in are kept as they are.
        {"zsh:kill:1: a\nkill: (2) - No such process\nbash: line 3: b\n",
         "a\nkill: (2) - No such process\nb\n"},
        // Nothing that only looks like a lead-in is cut: bash's and zsh's own texts, other
        // programs, a word with a digit or colon where the line word stands.
        {"bash: warning: setlocale: LC_ALL: cannot change locale (de_DE.UTF-8)\n",
         "bash: warning: setlocale: LC_ALL: cannot change locale (de_DE.UTF-8)\n"},
        {"zsh: command not found: x\n", "zsh: command not found: x\n"},
        {"zsh:a b:1: x\n", "zsh:a b:1: x\n"},
        {"bash: line x: y\n", "bash: line x: y\n"},
        {"bash: l1ne 1: y\n", "bash: l1ne 1: y\n"},
        {"tcsh: x\n", "tcsh: x\n"},
        {"kill: (999999): No such process\n", "kill: (999999): No such process\n"},
        {"fishy: 1: x\n", "fishy: 1: x\n"},
        {"fish:x\n", "fish:x\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vc::commands::without_shell_prefixes(c.stderr_text), c.readable) << c.stderr_text;
    }
}

// For read_remote an exit code is data, not an error: code 4 comes back in a successful result,
// with both streams kept apart. Callers have to look at exit_code themselves.
TEST_F(RemoteStep, ReadRemoteGivesOutputWhateverTheExitCode) {
    auto r = vc::test::run_async(
        vc::commands::read_remote(key_server(), "echo listed; echo warn >&2; exit 4"));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->stdout, "listed\n");
    EXPECT_EQ(r->stderr, "warn\n");
    EXPECT_EQ(r->exit_code, 4);
}

TEST_F(RemoteStep, FailuresReadWithoutTheShellsLeadIn) {
    auto r = vc::test::run_async(
        vc::commands::run_checked(key_server(), "cd /vc-no-such-dir", "Phrase: "));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Phrase: cd: /vc-no-such-dir: No such file or directory\n");
}

TEST_F(RemoteStep, UnreachableServerIsAConnectionFailureOnlyWhereAsked) {
    ClosedPort closed;
    auto s = key_server();
    // Changes the port in this test's copy alone. User and key stay valid, so the refused port is
    // the one reason for the failure.
    s.port = closed.port();
    // Built without a line ending. The connection error is compared whole, so it has to arrive
    // trimmed. The plain exit further down keeps what ssh printed and is compared by its start.
    const std::string refused = "ssh: connect to host 127.0.0.1 port " +
                                std::to_string(closed.port()) + ": Connection refused";

    auto read = vc::test::run_async(vc::commands::read_remote(s, "true"));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message, "SSH connection failed: " + refused);

    // The fourth argument makes run_checked report a failed ssh as read_remote does, and the
    // phrase then does not appear at all.
    auto as_conn = vc::test::run_async(
        vc::commands::run_checked(s, "true", "Phrase: ", OnSshFailure::AsConnectionError));
    ASSERT_FALSE(as_conn.ok());
    EXPECT_EQ(as_conn.error().message, "SSH connection failed: " + refused);

    // Otherwise a failed ssh is one more non-zero exit: the phrase and the stderr as received.
    auto as_exit = vc::test::run_async(vc::commands::run_checked(s, "true", "Phrase: "));
    ASSERT_FALSE(as_exit.ok());
    // rfind with position 0 can match at the very start alone, so a result of 0 means "begins
    // with". What follows the refusal, such as a line ending, is left open.
    EXPECT_EQ(as_exit.error().message.rfind("Phrase: " + refused, 0), 0u)
        << as_exit.error().message;
}

// The phrase ends in a space and the error text starts with two, so three spaces stand in the
// expected message. Trimming on either side would show up here. The "out" on standard output is
// not part of the error.
TEST_F(RemoteStep, RunCheckedFailsWithPhraseAndUntrimmedStderr) {
    auto bad = vc::test::run_async(vc::commands::run_checked(
        key_server(), "echo out; printf '  oops \\n' >&2; exit 3", "Failed to do it: "));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "Failed to do it:   oops \n");

    auto empty =
        vc::test::run_async(vc::commands::run_checked(key_server(), "exit 1", "Failed to do it: "));
    ASSERT_FALSE(empty.ok());
    // Never nothing after the phrase.
    EXPECT_EQ(empty.error().message,
              "Failed to do it: the command ended with exit status 1 and gave no reason");

    auto good = vc::test::run_async(
        vc::commands::run_checked(key_server(), "echo fine", "Failed to do it: "));
    ASSERT_TRUE(good.ok()) << good.error().message;
    EXPECT_EQ(good->stdout, "fine\n");
}

TEST_F(RemoteStep, AppFixtureInvokesThroughTheDispatcher) {
    AppFixture app;
    // Answers are JSON text, so the string pong comes back with its quotes.
    auto pong = app.invoke("ping", nlohmann::json::object());
    ASSERT_TRUE(pong.ok());
    EXPECT_EQ(*pong, "\"pong\"");

    // Command names are matched with their case.
    EXPECT_FALSE(app.invoke("Ping", nlohmann::json::object()).ok());

    auto s = key_server();
    app.save_server(s);
    // The arguments are "{}", so the failure is about the missing key and names both the key and
    // the command, although a server has been saved.
    auto missing = app.invoke("get_processes", "{}");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message,
              "invalid args `serverId` for command `get_processes`: command get_processes "
              "missing required key serverId");
    auto servers = app.invoke("get_servers", "{}");
    ASSERT_TRUE(servers.ok());
    EXPECT_NE(servers->find(s.id), std::string::npos);
}

// Checks the helper that other tests build on: its output must survive quotes of both kinds, the
// third argument is the exit code, and the log shows where one argument ends and the next begins.
TEST_F(RemoteStep, RecordingStubLogsArgumentsAndPrintsItsOutput) {
    AppFixture app;
    // The stub writes this file as the remote account and the test reads it from its own process,
    // so both need access to the path.
    const std::string log = app.shared_log("tool.log");
    SshdFixture::get().add_stub("vc-fake-tool",
                                vc::test::recording_stub(log, "it's \"recorded\"\n", 2));
    auto r = vc::test::run_async(
        vc::commands::read_remote(key_server(), "vc-fake-tool -n 5 'two words'"));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->stdout, "it's \"recorded\"\n");
    EXPECT_EQ(r->exit_code, 2);
    // Each argument has its own brackets. Had the shell split 'two words', the line would read
    // [two][words].
    EXPECT_EQ(AppFixture::read_log(log), "[-n][5][two words]\n");
}

}  // namespace
