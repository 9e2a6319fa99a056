// Remote execution, power and password-change commands through the dispatcher against the
// loopback sshd. The power tools are always stubs: nothing here can reboot the machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "secrets/vault.hpp"
#include "support/app_fixture.hpp"
#include "support/app_process.hpp"
#include "support/full_disk.hpp"
#include "support/sshd_fixture.hpp"

using nlohmann::json;
using vc::SecretsVault;
using vc::test::AppFixture;
using vc::test::ClosedPort;
using vc::test::SshdFixture;
using vc::test::SshUser;

namespace {

std::string random_password() {
    static std::mt19937_64 rng{std::random_device{}()};
    const char* alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::string pw = "Vc-";
    for (int i = 0; i < 14; ++i) pw.push_back(alphabet[rng() % 57]);
    return pw + "#9";
}

std::string saved_password(const vc::ServerConfig& s) {
    auto secret = SecretsVault::get_secret("server_" + s.id + "_pwd");
    return secret ? std::string(secret->view()) : std::string("<none>");
}

class ExecCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SshdFixture::get(); }
    void SetUp() override {
        server_ = SshdFixture::get().server(SshUser::Key);
        server_.name = "web-01 (prod)";
        app_.save_server(server_);
    }
    void TearDown() override {
        for (const auto& tool : stubs_) {
            std::filesystem::remove(SshdFixture::get().stub_dir() + "/" + tool);
        }
        for (const auto& s : saved_) SshdFixture::forget_secrets(s);
        for (const auto& f : sudoers_) std::filesystem::remove(f);
        for (const auto& u : users_) SshdFixture::delete_user(u);
    }

    // Passwordless sudo for exactly `commands`, removed again when the test ends.
    void allow_sudo(const std::string& user, const std::string& commands) {
        const std::string file = "/etc/sudoers.d/" + user;
        sudoers_.push_back(file);
        {
            std::ofstream out(file);
            out << user << " ALL=(root) NOPASSWD: " << commands << "\n";
        }
        std::filesystem::permissions(file, std::filesystem::perms(0440));
        ASSERT_EQ(vc::test::run_local({"visudo", "-c", "-q", "-f", file}).exit_code, 0);
    }

    vc::Answer invoke(std::string_view command, const json& args) {
        return app_.invoke(command, args);
    }
    // The error of exec_ssh_command ("" when it answered a result).
    std::string exec_error(const vc::ServerConfig& s, const std::string& command) {
        auto r = invoke("exec_ssh_command", {{"serverId", s.id}, {"command", command}});
        EXPECT_FALSE(r.ok()) << *r;
        return r.ok() ? std::string() : r.error().message;
    }
    json exec(const vc::ServerConfig& s, const std::string& command, json cwd = nullptr) {
        json a = {{"serverId", s.id}, {"command", command}};
        if (!cwd.is_null()) a["cwd"] = cwd;
        auto r = invoke("exec_ssh_command", a);
        EXPECT_TRUE(r.ok()) << r.error().message;
        return r.ok() ? json::parse(*r) : json();
    }

    // A password-login server for a fresh throwaway account.
    vc::ServerConfig throwaway_account(const std::string& password) {
        const std::string user = SshdFixture::create_user(password);
        users_.push_back(user);
        auto s = SshdFixture::get().server(SshUser::Password);
        s.username = user;
        app_.save_server(s);
        SshdFixture::store_password(s, password);
        saved_.push_back(s);
        return s;
    }

    json change(const vc::ServerConfig& s, const std::string& target, json current,
                const std::string& fresh, bool update) {
        return {{"serverId", s.id},
                {"targetUsername", target},
                {"currentPassword", current},
                {"newPassword", fresh},
                {"updateSavedCredentials", update}};
    }

    // Stand-ins for every tool the power commands could reach, each logging to its own file.
    void stub_power_tools(int sudo_exit) {
        for (const char* tool : {"sudo", "shutdown", "reboot", "poweroff"}) {
            logs_[tool] = app_.shared_log(std::string(tool) + ".log");
            SshdFixture::get().add_stub(
                tool, vc::test::recording_stub(logs_[tool], "",
                                               tool == std::string("sudo") ? sudo_exit : 0));
            stubs_.push_back(tool);
        }
        // Never go on unless the remote shell really finds the stand-ins first.
        auto where = exec(server_, "command -v sudo shutdown reboot poweroff");
        const std::string dir = SshdFixture::get().stub_dir();
        ASSERT_EQ(where["stdout"],
                  dir + "/sudo\n" + dir + "/shutdown\n" + dir + "/reboot\n" + dir + "/poweroff\n");
    }
    std::string calls(const char* tool) const { return AppFixture::read_log(logs_.at(tool)); }

    AppFixture app_;
    vc::ServerConfig server_;
    std::vector<std::string> stubs_, users_, sudoers_;
    std::vector<vc::ServerConfig> saved_;
    std::map<std::string, std::string> logs_;
};

TEST_F(ExecCommands, CommandRunsInTheWorkingDirectoryAndNonZeroExitIsNoError) {
    auto r = exec(server_, "pwd; echo oops >&2; exit 3", "/tmp");
    EXPECT_EQ(
        r, (json{{"stdout", "/tmp\n"}, {"stderr", "oops\n"}, {"exit_code", 3}, {"cwd", "/tmp"}}));
    // The reply keeps the record's key order.
    auto text = invoke("exec_ssh_command", {{"serverId", server_.id}, {"command", "true"}});
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->rfind("{\"stdout\":", 0), 0u) << *text;

    auto home = exec(server_, "cd /var && echo moved");
    EXPECT_EQ(home["stdout"], "moved\n");
    EXPECT_EQ(home["cwd"], "/var");

    // A directory that cannot be entered does not run the command somewhere else: the call
    // fails with the directory's reason, which is not the command's standard error.
    auto lost =
        invoke("exec_ssh_command",
               {{"serverId", server_.id}, {"command", "echo ran"}, {"cwd", "/no/such/dir"}});
    ASSERT_FALSE(lost.ok()) << *lost;
    EXPECT_EQ(lost.error().message,
              "Cannot enter the working directory /no/such/dir: No such file or directory");
}

TEST_F(ExecCommands, ClearNeedsNoConnectionAndLookupFailsFirst) {
    ClosedPort closed;
    auto down = server_;
    down.id += "-down";
    down.port = closed.port();
    app_.save_server(down);
    EXPECT_EQ(exec(down, "clear"),
              (json{{"stdout", "\x1b[2J\x1b[H"}, {"stderr", ""}, {"exit_code", 0}, {"cwd", "~"}}));
    // Nothing ran, so there is no exit code to answer: ssh's reason is the error.
    EXPECT_EQ(exec_error(down, "true"),
              "SSH connection failed: ssh: connect to host 127.0.0.1 port " +
                  std::to_string(closed.port()) + ": Connection refused");

    for (const char* command : {"exec_ssh_command", "reboot_server", "stop_server"}) {
        auto r = invoke(command, {{"serverId", "nope"}, {"command", "clear"}});
        ASSERT_FALSE(r.ok()) << command;
        EXPECT_EQ(r.error().message, "Server not found");
    }
}

TEST_F(ExecCommands, RebootTriesEachFormUntilOneWorks) {
    stub_power_tools(1);
    auto r = invoke("reboot_server", {{"serverId", server_.id}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(json::parse(*r), "Reboot command sent to web-01 (prod). Server is restarting.");
    EXPECT_EQ(calls("sudo"), "[shutdown][-r][now]\n[reboot]\n");
    EXPECT_EQ(calls("reboot"), "[]\n");
    EXPECT_EQ(calls("shutdown"), "");
    EXPECT_EQ(calls("poweroff"), "");
}

TEST_F(ExecCommands, StopStopsAtTheFirstFormThatWorks) {
    stub_power_tools(0);
    auto r = invoke("stop_server", {{"serverId", server_.id}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(json::parse(*r), "Shutdown signal sent to web-01 (prod). Server is powering off.");
    EXPECT_EQ(calls("sudo"), "[shutdown][-h][now]\n");
    EXPECT_EQ(calls("poweroff"), "");
}

TEST_F(ExecCommands, PowerCommandsEveryFormRefusedOverALiveConnectionAnswerTheReason) {
    stub_power_tools(1);
    for (const char* tool : {"reboot", "poweroff"}) {
        SshdFixture::get().add_stub(tool,
                                    "#!/bin/sh\nprintf '\\033[0;1;31m%s: must be "
                                    "superuser.\\033[0m\\n' " +
                                        std::string(tool) + " >&2\nexit 1\n");
    }
    auto reboot = invoke("reboot_server", {{"serverId", server_.id}});
    ASSERT_FALSE(reboot.ok());
    EXPECT_EQ(reboot.error().message, "Reboot failed: reboot: must be superuser.");
    auto stop = invoke("stop_server", {{"serverId", server_.id}});
    ASSERT_FALSE(stop.ok());
    EXPECT_EQ(stop.error().message, "Shutdown failed: poweroff: must be superuser.");
    EXPECT_EQ(calls("sudo"), "[shutdown][-r][now]\n[reboot]\n[shutdown][-h][now]\n[poweroff]\n");

    // Refused without a word: the status stands in for the reason.
    SshdFixture::get().add_stub("reboot", "#!/bin/sh\nexit 4\n");
    auto silent = invoke("reboot_server", {{"serverId", server_.id}});
    ASSERT_FALSE(silent.ok());
    EXPECT_EQ(silent.error().message, "Reboot failed: exit code 4");
}

// A server never reached took no command: that is an error with ssh's reason, whether the
// port is closed or the saved password is refused.
TEST_F(ExecCommands, PowerCommandsToAServerNeverReachedAreErrors) {
    ClosedPort closed;
    auto down = server_;
    down.id += "-down";
    down.port = closed.port();
    app_.save_server(down);
    auto refused = throwaway_account(random_password());
    SshdFixture::store_password(refused, "not-" + random_password());
    struct Case {
        const vc::ServerConfig* server;
        std::string reason;
    };
    const Case cases[] = {
        {&down, "ssh: connect to host 127.0.0.1 port " + std::to_string(closed.port()) +
                    ": Connection refused"},
        {&refused, "Permission denied"},
    };
    for (const auto& c : cases) {
        for (const auto& [command, phrase] : {std::pair{"reboot_server", "Reboot failed: "},
                                              {"stop_server", "Shutdown failed: "}}) {
            auto r = invoke(command, {{"serverId", c.server->id}});
            ASSERT_FALSE(r.ok()) << command << ": " << *r;
            EXPECT_TRUE(r.error().message.starts_with(phrase))
                << command << ": " << r.error().message;
            EXPECT_NE(r.error().message.find(c.reason), std::string::npos)
                << command << ": " << r.error().message;
        }
    }
}

// The normal end of a power command: the server drops the connection once the command runs.
TEST_F(ExecCommands, PowerCommandsCountAConnectionDroppedAfterTheStartAsSent) {
    stub_power_tools(1);
    // The first form ends this session's sshd, as a server going down does.
    SshdFixture::get().add_stub(
        "sudo",
        "#!/bin/sh\np=$$\nwhile [ \"$p\" -gt 1 ]; do\n"
        "  if [ \"$(cat /proc/$p/comm)\" = sshd ]; then kill -9 \"$p\"; exit 0; fi\n"
        "  p=$(awk '{print $4}' /proc/$p/stat)\ndone\nexit 1\n");
    // The command started, so the dropped connection is a result: ssh's 255.
    EXPECT_EQ(exec(server_, "sudo")["exit_code"], 255);
    auto reboot = invoke("reboot_server", {{"serverId", server_.id}});
    ASSERT_TRUE(reboot.ok()) << reboot.error().message;
    EXPECT_EQ(json::parse(*reboot), "Reboot command sent to web-01 (prod). Server is restarting.");
    auto stop = invoke("stop_server", {{"serverId", server_.id}});
    ASSERT_TRUE(stop.ok()) << stop.error().message;
    EXPECT_EQ(json::parse(*stop), "Shutdown signal sent to web-01 (prod). Server is powering off.");
    EXPECT_EQ(calls("reboot"), "");
    EXPECT_EQ(calls("poweroff"), "");
}

TEST_F(ExecCommands, PasswordChangeRefusesBadInputAfterTheLookup) {
    auto r = invoke("change_server_password", change(server_, "j doe", nullptr, "S3cret-pw", true));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Invalid target username.");

    auto other = server_;
    other.id = "no-such-server";
    for (const std::string pw : {"", "   ", "S3cret-pw"}) {
        auto missing = invoke("change_server_password", change(other, "j doe", nullptr, pw, true));
        ASSERT_FALSE(missing.ok());
        EXPECT_EQ(missing.error().message, "Server not found");
    }
    EXPECT_EQ(saved_password(server_), "<none>");
}

TEST_F(ExecCommands, ChangingTheLoginAccountUpdatesSavedCredentialsOnlyWhenAsked) {
    const std::string first = random_password(), second = random_password(),
                      third = random_password();
    auto s = throwaway_account(first);
    const std::string done =
        "Password for user '" + s.username + "' was successfully changed on the remote server.";

    auto r = invoke("change_server_password", change(s, s.username, first, second, true));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(json::parse(*r), done);
    EXPECT_EQ(saved_password(s), second);
    EXPECT_EQ(exec(s, "whoami")["stdout"], s.username + "\n");  // logs in with the new one

    // Not asked to: the saved password stays the old one, which no longer logs in.
    r = invoke("change_server_password", change(s, s.username, second, third, false));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(saved_password(s), second);
    EXPECT_NE(exec_error(s, "whoami").find("Permission denied"), std::string::npos);

    // A remote failure (wrong current password) stores nothing, whatever was asked.
    SshdFixture::store_password(s, third);
    r = invoke("change_server_password", change(s, s.username, "wrong-" + first, first, true));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind("Remote password update failed: ", 0), 0u)
        << r.error().message;
    EXPECT_EQ(saved_password(s), third);
    EXPECT_EQ(exec(s, "whoami")["stdout"], s.username + "\n");
}

// The remote password changes, then the vault file cannot take the new one (a full disk): the
// answer says both, since after the next start the saved password would no longer log in.
TEST_F(ExecCommands, ASavedPasswordThatCannotBeUpdatedIsTheAnswer) {
    vc::test::TempDir scratch;
    vc::test::FullDisk disk(scratch.sub("home"));
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string home = std::getenv("HOME");
    ::setenv("HOME", disk.path().c_str(), 1);
    // The new HOME's known_hosts must still list the server's key for ssh to log in at all.
    std::filesystem::create_directories(disk.path() / ".ssh");
    std::filesystem::copy_file(SshdFixture::get().known_hosts(), disk.path() / ".ssh/known_hosts");
    const std::string first = random_password(), second = random_password();
    auto s = throwaway_account(first);
    disk.fill();

    auto r = invoke("change_server_password", change(s, s.username, first, second, true));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "Password for user '" + s.username +
                  "' was successfully changed on the remote server, but the saved password could "
                  "not be updated: the vault file could not be written (vault.dat: No space left "
                  "on device) and no credential store took it. The console logs in with the new "
                  "password only until it is closed; save it again in the server's credentials.");
    EXPECT_EQ(exec(s, "whoami")["stdout"], s.username + "\n");  // this run has the new one
    SecretsVault::clear_memory_for_testing();                   // what the next start finds
    EXPECT_EQ(saved_password(s), first);
    EXPECT_NE(exec_error(s, "whoami").find("Permission denied"), std::string::npos);
    ::setenv("HOME", home.c_str(), 1);
}

TEST_F(ExecCommands, ABlankCurrentPasswordForTheLoginAccountIsTheSavedOne) {
    // A non-root account without sudo: its own passwd wants the current password.
    const std::string first = random_password(), second = random_password(),
                      third = random_password();
    auto s = throwaway_account(first);

    auto r = invoke("change_server_password", change(s, s.username, nullptr, second, true));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(saved_password(s), second);
    EXPECT_EQ(exec(s, "whoami")["stdout"], s.username + "\n");

    // An empty text is as blank as none.
    r = invoke("change_server_password", change(s, s.username, "", third, false));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(saved_password(s), second);
    SshdFixture::store_password(s, third);
    EXPECT_EQ(exec(s, "whoami")["stdout"], s.username + "\n");

    // Every other case is as before. Another account: the login password is not its password.
    auto other = throwaway_account(first);
    r = invoke("change_server_password", change(s, other.username, nullptr, second, false));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind("Remote password update failed: ", 0), 0u)
        << r.error().message;
    SshdFixture::store_password(other, first);
    EXPECT_EQ(exec(other, "whoami")["stdout"], other.username + "\n");
    // A typed current password is used as typed, even when it is wrong.
    r = invoke("change_server_password", change(s, s.username, "wrong-" + third, second, true));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(saved_password(s), third);
    EXPECT_EQ(exec(s, "whoami")["stdout"], s.username + "\n");
}

TEST_F(ExecCommands, ChangingAnotherAccountNeverTouchesTheLoginPassword) {
    const std::string first = random_password(), second = random_password();
    auto account = throwaway_account(first);
    // An administrator account allowed exactly what the change needs, without a password.
    auto admin = throwaway_account(random_password());
    allow_sudo(admin.username, "/usr/bin/true, /usr/sbin/chpasswd");

    auto r =
        invoke("change_server_password", change(admin, account.username, nullptr, second, true));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(json::parse(*r), "Password for user '" + account.username +
                                   "' was successfully changed on the remote server.");
    // Saving the other account's password as the admin's login password would lock it out.
    const std::string admin_password = saved_password(admin);
    EXPECT_NE(admin_password, second);
    EXPECT_EQ(exec(admin, "whoami")["stdout"], admin.username + "\n");
    EXPECT_EQ(saved_password(account), first);
    // The change itself happened.
    SshdFixture::store_password(account, second);
    EXPECT_EQ(exec(account, "whoami")["stdout"], account.username + "\n");
}

}  // namespace
