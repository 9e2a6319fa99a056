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

class RemoteStep : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SshdFixture::get(); }
    static ServerConfig key_server() { return SshdFixture::get().server(SshUser::Key); }
};

TEST(SshConnectionCheck, OnlyExit255WithEmptyOutputIsAConnectionFailure) {
    struct Case {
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
            ASSERT_FALSE(ok.ok()) << c.r.stderr;
            EXPECT_EQ(ok.error().message, c.error);
        } else {
            EXPECT_TRUE(ok.ok()) << ok.error().message;
        }
    }
}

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
    s.port = closed.port();
    const std::string refused = "ssh: connect to host 127.0.0.1 port " +
                                std::to_string(closed.port()) + ": Connection refused";

    auto read = vc::test::run_async(vc::commands::read_remote(s, "true"));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message, "SSH connection failed: " + refused);

    auto as_conn = vc::test::run_async(
        vc::commands::run_checked(s, "true", "Phrase: ", OnSshFailure::AsConnectionError));
    ASSERT_FALSE(as_conn.ok());
    EXPECT_EQ(as_conn.error().message, "SSH connection failed: " + refused);

    // Otherwise a failed ssh is one more non-zero exit: the phrase and the stderr as received.
    auto as_exit = vc::test::run_async(vc::commands::run_checked(s, "true", "Phrase: "));
    ASSERT_FALSE(as_exit.ok());
    EXPECT_EQ(as_exit.error().message.rfind("Phrase: " + refused, 0), 0u)
        << as_exit.error().message;
}

TEST_F(RemoteStep, RunCheckedFailsWithPhraseAndUntrimmedStderr) {
    auto bad = vc::test::run_async(vc::commands::run_checked(
        key_server(), "echo out; printf '  oops \\n' >&2; exit 3", "Failed to do it: "));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "Failed to do it:   oops \n");

    auto empty =
        vc::test::run_async(vc::commands::run_checked(key_server(), "exit 1", "Failed to do it: "));
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message, "Failed to do it: ");

    auto good = vc::test::run_async(
        vc::commands::run_checked(key_server(), "echo fine", "Failed to do it: "));
    ASSERT_TRUE(good.ok()) << good.error().message;
    EXPECT_EQ(good->stdout, "fine\n");
}

TEST_F(RemoteStep, AppFixtureInvokesThroughTheDispatcher) {
    AppFixture app;
    auto pong = app.invoke("ping", nlohmann::json::object());
    ASSERT_TRUE(pong.ok());
    EXPECT_EQ(*pong, "\"pong\"");

    EXPECT_FALSE(app.invoke("Ping", nlohmann::json::object()).ok());

    auto s = key_server();
    app.save_server(s);
    auto missing = app.invoke("get_processes", "{}");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message,
              "invalid args `serverId` for command `get_processes`: command get_processes "
              "missing required key serverId");
    auto servers = app.invoke("get_servers", "{}");
    ASSERT_TRUE(servers.ok());
    EXPECT_NE(servers->find(s.id), std::string::npos);
}

TEST_F(RemoteStep, RecordingStubLogsArgumentsAndPrintsItsOutput) {
    AppFixture app;
    const std::string log = app.shared_log("tool.log");
    SshdFixture::get().add_stub("vc-fake-tool",
                                vc::test::recording_stub(log, "it's \"recorded\"\n", 2));
    auto r = vc::test::run_async(
        vc::commands::read_remote(key_server(), "vc-fake-tool -n 5 'two words'"));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->stdout, "it's \"recorded\"\n");
    EXPECT_EQ(r->exit_code, 2);
    EXPECT_EQ(AppFixture::read_log(log), "[-n][5][two words]\n");
}

}  // namespace
