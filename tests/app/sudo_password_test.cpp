// Actions that need sudo, on an account whose real sudo asks for a password (most servers'):
// the console has no terminal for it, and the answer says so once, after what the attempts
// without sudo said, instead of sudo's own lines once per sudo tried.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/app_fixture.hpp"
#include "support/sshd_fixture.hpp"

using nlohmann::json;
using vc::test::AppFixture;
using vc::test::SshdFixture;
using vc::test::SshUser;

namespace {

class SudoAsksForAPassword : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SshdFixture::get(); }
    void SetUp() override {
        server_ = SshdFixture::get().server(SshUser::SudoPassword);
        app_.save_server(server_);
        // The real sudo, never a stand-in: its refusal is what is read.
        std::filesystem::remove(SshdFixture::get().stub_dir() + "/sudo");
    }
    void TearDown() override {
        std::filesystem::remove(SshdFixture::get().stub_dir() + "/systemctl");
    }
    std::string failure(std::string_view command, json args) {
        args["serverId"] = server_.id;
        auto r = app_.invoke(command, args);
        EXPECT_FALSE(r.ok()) << *r;
        return r.ok() ? std::string() : r.error().message;
    }
    std::string hint() const {
        return "As root this needs password-less sudo for " + server_.username +
               ": sudo asks this account for a password, which the console cannot give.";
    }

    AppFixture app_;
    vc::ServerConfig server_;
};

TEST_F(SudoAsksForAPassword, KillOfAnotherUsersProcess) {
    // Signal 0 only asks whether the process may be signalled: nothing is sent, whatever runs.
    EXPECT_EQ(failure("kill_process", {{"pid", 1}, {"signal", 0}, {"force", true}}),
              "Failed to kill process 1: kill: (1) - Operation not permitted\n" + hint());
}

TEST_F(SudoAsksForAPassword, ServiceActionWithoutRights) {
    // systemctl without root on a server with systemd, in the form systemd 252 refuses.
    SshdFixture::get().add_stub(
        "systemctl",
        "#!/bin/sh\necho \"Failed to $1 $3: Interactive authentication required.\" >&2\n"
        "echo \"See system logs and 'systemctl status $3' for details.\" >&2\nexit 1\n");
    EXPECT_EQ(failure("manage_service", {{"serviceName", "nginx.service"}, {"action", "restart"}}),
              "Service action failed: Failed to restart nginx.service: Interactive authentication "
              "required.\nSee system logs and 'systemctl status nginx.service' for details.\n" +
                  hint());
    // A failure that is not about rights is the whole answer: sudo's refusal is no news.
    SshdFixture::get().add_stub(
        "systemctl", "#!/bin/sh\necho \"Failed to $1 $3: Unit $3 not found.\" >&2\nexit 5\n");
    EXPECT_EQ(
        failure("manage_service", {{"serviceName", "ghost.service"}, {"action", "stop"}}),
        "Service action failed: Failed to stop ghost.service: Unit ghost.service not found.\n");
}

}  // namespace
