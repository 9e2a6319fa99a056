// Arguments that must be refused before anything reaches a server: NUL characters in text
// bound for the remote shell, and integers too large for 64 bits.
#include <gtest/gtest.h>

#include <string>

#include "support/app_fixture.hpp"
#include "support/sshd_fixture.hpp"

using nlohmann::json;
using vc::test::AppFixture;
using vc::test::ClosedPort;
using vc::test::SshdFixture;
using vc::test::SshUser;

namespace {

// Sends commands with bad arguments through the app fixture and compares the whole error text of
// each refusal. Every test starts from a saved server record whose port comes from the closed-port
// helper. A refusal must therefore come from the argument check itself, and a command that got
// further would answer with a different text.
class CommandInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SshdFixture::get(); }
    void SetUp() override {
        // Nothing listens there: had ssh started, the answer would speak of the connection.
        server_ = SshdFixture::get().server(SshUser::Key);
        // The port is replaced before the save, so the record that commands look up by serverId
        // already carries the closed one.
        server_.port = closed_.port();
        app_.save_server(server_);
    }

    // Members are destroyed in reverse order, so app_ goes before closed_.
    ClosedPort closed_;
    AppFixture app_;
    vc::ServerConfig server_;
};

TEST_F(CommandInput, NulInTextForTheRemoteShellIsRefused) {
    // The explicit length keeps all three bytes; built from the literal alone, the string would
    // end after "x".
    const std::string nul("x\0y", 3);
    const struct {
        const char* command;
        json args;
        const char* error;
    } cases[] = {
        {"exec_ssh_command", {{"command", "echo " + nul}}, "Command contains a NUL character"},
        {"exec_ssh_command",
         {{"command", "pwd"}, {"cwd", "/tmp/" + nul}},
         "Working directory contains a NUL character"},
        {"manage_service",
         {{"serviceName", "nginx" + nul}, {"action", "stop"}},
         "Service name contains a NUL character"},
        {"get_logs",
         {{"source", "nginx" + nul}, {"limit", 10}},
         "Log source contains a NUL character"},
        {"run_network_diagnostic",
         {{"tool", "ping"}, {"target", "example.org" + nul}},
         "Diagnostic target contains a NUL character"},
        {"list_directory", {{"dirPath", "/tmp/" + nul}}, "Path contains a NUL character"},
        {"read_file_content", {{"filePath", "/tmp/" + nul}}, "Path contains a NUL character"},
        {"save_file_content",
         {{"filePath", "/tmp/" + nul}, {"content", "text"}},
         "Path contains a NUL character"},
        {"upload_file_content",
         {{"remotePath", "/tmp/" + nul}, {"base64Data", "eA=="}},
         "Path contains a NUL character"},
        {"file_action",
         {{"action", "delete"}, {"path", "/tmp/" + nul}},
         "Path contains a NUL character"},
        {"file_action",
         {{"action", "move"}, {"path", "/tmp/a"}, {"dest", "/tmp/" + nul}},
         "Destination path contains a NUL character"},
    };
    for (const auto& c : cases) {
        json a = c.args;
        a["serverId"] = server_.id;
        auto r = app_.invoke(c.command, a);
        ASSERT_FALSE(r.ok()) << c.command << " answered " << *r;
        // Comparing the full text also shows which argument was refused: a NUL in dest must be
        // blamed on the destination, not on path.
        EXPECT_EQ(r.error().message, c.error) << c.command;
    }
}

TEST_F(CommandInput, IntegersTooLargeForSixtyFourBitsAreOutOfRange) {
    // The pid is 2^64, one more than an unsigned 64-bit integer can hold, so it is sent as raw
    // text instead of a json integer. The expected message still shows all twenty digits
    // unrounded.
    auto r = app_.invoke_text("kill_process",
                              "{\"serverId\":\"" + server_.id +
                                  "\",\"pid\":18446744073709551616,\"signal\":9,\"force\":true}");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "invalid args `pid` for command `kill_process`: invalid value: integer "
              "`18446744073709551616`, expected u32");
}

}  // namespace
