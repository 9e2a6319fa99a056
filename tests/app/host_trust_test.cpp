// Host keys through the app, against the loopback sshd with its key listed nowhere: a saved
// server that nobody trusted fails its commands with a reason that says how to trust it and
// logs in to nothing; trusting it in the connection test makes every command work; a changed
// key is refused until the old one is removed; a key the user's own known_hosts lists works
// without the console's trust.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ssh/pty.hpp"
#include "support/app_fixture.hpp"
#include "support/recording_emitter.hpp"
#include "support/sshd_fixture.hpp"
#include "support/store_files.hpp"

using nlohmann::json;
using vc::test::AppFixture;
using vc::test::SshdFixture;
using vc::test::SshUser;
using vc::test::UnlistedHostKey;

namespace fs = std::filesystem;

namespace {

// "ssh-ed25519 AAAA..." of the sshd's host key.
std::string sshd_key() {
    std::istringstream in(vc::test::file_bytes(SshdFixture::get().dir() + "/keys/host_ed25519.pub"));
    std::string type, blob;
    in >> type >> blob;
    return type + " " + blob;
}

class HostTrust : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SshdFixture::get(); }
    void SetUp() override {
        unlisted_.emplace();
        app_.emplace();
        server_ = SshdFixture::get().server(SshUser::Key);
        app_->save_server(server_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove("/tmp/vc-host-trust-" + std::to_string(::getpid()), ec);
        app_.reset();
        unlisted_.reset();
    }

    std::string port() const { return std::to_string(server_.port); }
    fs::path console_file() const { return app_->dir() / "known_hosts"; }
    std::string console_line() const { return "[127.0.0.1]:" + port() + " " + sshd_key() + "\n"; }
    static std::string sshd_log() { return vc::test::file_bytes(SshdFixture::get().dir() + "/sshd.log"); }

    // The remote reads and writes of a saved server, each of which starts its own ssh.
    std::vector<std::pair<std::string, json>> commands() const {
        const json id = server_.id;
        return {
            {"exec_ssh_command", {{"serverId", id}, {"command", "echo trusted"}, {"cwd", nullptr}}},
            {"get_system_info", {{"serverId", id}}},
            {"get_live_metrics", {{"serverId", id}}},
            {"list_directory", {{"serverId", id}, {"dirPath", "/"}}},
            {"upload_file_content",
             {{"serverId", id},
              {"remotePath", "/tmp/vc-host-trust-" + std::to_string(::getpid())},
              {"base64Data", "aGk="}}},
        };
    }
    json connection_test() const {
        const auto& sshd = SshdFixture::get();
        auto a = app_->invoke("test_ssh_connection",
                              json{{"host", "127.0.0.1"},
                                   {"port", sshd.port()},
                                   {"username", SshdFixture::username(SshUser::Key)},
                                   {"authType", "private_key"},
                                   {"keyPath", sshd.key_path(SshUser::Key)},
                                   {"password", nullptr},
                                   {"serverId", server_.id}});
        EXPECT_TRUE(a.ok()) << a.error().message;
        return a.ok() ? json::parse(*a) : json::object();
    }
    vc::Result<std::string> trust(const std::string& fingerprint) const {
        return app_->invoke("trust_host_key", json{{"host", "127.0.0.1"},
                                                   {"port", server_.port},
                                                   {"keyType", "ssh-ed25519"},
                                                   {"fingerprint", fingerprint}});
    }

    // Everything a terminal of the saved server showed until its closing notice, and what the
    // page was told of the session.
    struct Shown {
        std::string text;
        std::vector<vc::TerminalSessionChange> changes;
    };
    Shown terminal_until_closed(const std::string& tab) const {
        auto events = std::make_shared<vc::test::RecordingEmitter>();
        app_->state()->pty_manager = std::make_shared<vc::PtySessionManager>();
        app_->state()->terminal_events = events;
        const auto opened = app_->invoke("create_pty_session", json{{"tabId", tab},
                                                                    {"serverId", server_.id},
                                                                    {"cols", 80},
                                                                    {"rows", 24},
                                                                    {"title", tab}});
        EXPECT_TRUE(opened.ok()) << opened.error().message;
        EXPECT_TRUE(events->wait_for(tab, "[Session closed")) << events->text(tab);
        app_->state()->pty_manager.reset();
        Shown shown{events->text(tab), {}};
        for (const auto& ev : events->events_for(tab)) {
            if (ev.session) shown.changes.push_back(*ev.session);
        }
        return shown;
    }
    // A terminal refused for its host key never logged in, and says why as the commands do.
    static void expect_failed_with(const Shown& shown, const std::string& advice) {
        ASSERT_EQ(shown.changes.size(), 1u) << shown.text;
        EXPECT_EQ(shown.changes[0].state, vc::TerminalSessionChange::State::Failed);
        EXPECT_EQ(shown.changes[0].reason, advice);
    }
    std::string untrusted_text() const {
        return "Host key not trusted: the key of 127.0.0.1:" + port() +
               " has not been trusted yet. Open the server's Edit dialog and run the connection "
               "test to review and trust it.";
    }
    std::string changed_text() const {
        return "Host key changed: the server 127.0.0.1:" + port() +
               " presents another key than the one trusted. Only if you know why it changed, "
               "open the server's Edit dialog, run the connection test and remove the old key "
               "there, then trust the new one. A key listed in your own ~/.ssh/known_hosts is "
               "removed there: ssh-keygen -R \"[127.0.0.1]:" +
               port() + "\"";
    }

    std::optional<UnlistedHostKey> unlisted_;
    std::optional<AppFixture> app_;
    vc::ServerConfig server_;
};

TEST_F(HostTrust, UntrustedServerFailsEveryCommandUntilItsKeyIsTrustedInTheTest) {
    const std::size_t log_start = sshd_log().size();
    for (const auto& [command, args] : commands()) {
        SCOPED_TRACE(command);
        const auto a = app_->invoke(command, args);
        ASSERT_FALSE(a.ok()) << *a;
        EXPECT_EQ(a.error().message, untrusted_text());
    }
    // ssh stopped before authenticating: the server never heard of the user.
    EXPECT_EQ(sshd_log().substr(log_start).find(server_.username), std::string::npos);

    // The Edit dialog's test: the key with its fingerprint, and no login.
    const auto waiting = connection_test();
    ASSERT_TRUE(waiting["host_key_verification"].contains("NewHost")) << waiting;
    EXPECT_EQ(waiting["success"], false);
    EXPECT_TRUE(waiting["error"].is_null());
    EXPECT_EQ(sshd_log().substr(log_start).find(server_.username), std::string::npos);
    const std::string fingerprint = waiting["host_key_verification"]["NewHost"]["fingerprint"];
    ASSERT_TRUE(trust(fingerprint).ok());
    EXPECT_EQ(vc::test::file_bytes(console_file()), console_line());

    for (const auto& [command, args] : commands()) {
        SCOPED_TRACE(command);
        const auto a = app_->invoke(command, args);
        EXPECT_TRUE(a.ok()) << a.error().message;
    }
    // Nothing was written under the (private) user's ~/.ssh.
    EXPECT_FALSE(fs::exists(fs::path(unlisted_->home()) / ".ssh"));
}

// The password change and the terminal start ssh their own way; they are refused before any
// login too (the password change is only ever refused here: it would change a test account).
TEST_F(HostTrust, PasswordChangeAndTerminalAreRefusedOnAnUntrustedKey) {
    const std::size_t log_start = sshd_log().size();
    const auto changed = app_->invoke("change_server_password",
                                      json{{"serverId", server_.id},
                                           {"targetUsername", server_.username},
                                           {"currentPassword", nullptr},
                                           {"newPassword", "never-set"},
                                           {"updateSavedCredentials", false}});
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error().message.rfind("Host key not trusted: the key of 127.0.0.1:" + port(), 0),
              0u)
        << changed.error().message;

    // ssh's own reason, the advice the commands give, then the end of the session; never a
    // prompt.
    const Shown terminal = terminal_until_closed("t");
    expect_failed_with(terminal, untrusted_text());
    const std::string& shown = terminal.text;
    const std::size_t reason = shown.find("Host key verification failed.");
    const std::size_t advice = shown.find(untrusted_text());
    EXPECT_NE(reason, std::string::npos) << shown;
    EXPECT_NE(advice, std::string::npos) << shown;
    EXPECT_LT(reason, advice) << shown;
    EXPECT_LT(advice, shown.find("[Session closed - exit code 255]")) << shown;
    EXPECT_EQ(shown.find(server_.username + "@"), std::string::npos) << shown;
    EXPECT_EQ(sshd_log().substr(log_start).find(server_.username), std::string::npos);
}

TEST_F(HostTrust, ChangedKeyIsRefusedUntilTheOldOneIsRemoved) {
    // Trusted once, when the server had another key.
    const std::string old_fingerprint = "SHA256:oldoldoldoldoldoldoldoldoldoldoldoldoldoldo";
    ASSERT_TRUE(trust(old_fingerprint).ok());
    ASSERT_TRUE(app_->state()
                    ->known_hosts_store->ssh_file()
                    ->add("127.0.0.1", server_.port, "ssh-ed25519",
                          "AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl")
                    .ok());

    const auto refused = app_->invoke("exec_ssh_command", commands()[0].second);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, changed_text());
    // The terminal gives the same advice under ssh's warning.
    const Shown terminal = terminal_until_closed("changed");
    expect_failed_with(terminal, changed_text());
    const std::string& shown = terminal.text;
    EXPECT_NE(shown.find("REMOTE HOST IDENTIFICATION HAS CHANGED"), std::string::npos) << shown;
    EXPECT_NE(shown.find(changed_text()), std::string::npos) << shown;

    const auto changed = connection_test();
    EXPECT_EQ(changed["error"]["title"], "HOST KEY VERIFICATION FAILED") << changed;
    const std::string actual = changed["host_key_verification"]["Mismatch"]["actual_fingerprint"];
    // The new key is not taken over the old one.
    const auto over = trust(actual);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message, "Another host key is already trusted for 127.0.0.1:" + port() +
                                        ". Remove the old key from the known hosts before "
                                        "trusting a new one.");
    EXPECT_FALSE(app_->invoke("exec_ssh_command", commands()[0].second).ok());

    // Removed: gone from the table and from the file, and the new key can be trusted.
    ASSERT_TRUE(app_->invoke("remove_known_host", json{{"host", "127.0.0.1"}, {"port", server_.port}})
                    .ok());
    EXPECT_EQ(vc::test::file_bytes(console_file()), "");
    EXPECT_EQ(*app_->invoke("list_known_hosts", "{}"), "[]");
    const auto fresh = connection_test();
    ASSERT_TRUE(fresh["host_key_verification"].contains("NewHost")) << fresh;
    ASSERT_TRUE(trust(actual).ok());
    const auto works = app_->invoke("exec_ssh_command", commands()[0].second);
    ASSERT_TRUE(works.ok()) << works.error().message;
    EXPECT_EQ(json::parse(*works)["stdout"], "trusted\n");
}

TEST_F(HostTrust, HostListedOnlyInTheUsersKnownHostsWorks) {
    const fs::path ssh_dir = fs::path(unlisted_->home()) / ".ssh";
    fs::create_directories(ssh_dir);
    fs::copy_file(SshdFixture::get().known_hosts(), ssh_dir / "known_hosts");
    const std::string before = vc::test::file_bytes(ssh_dir / "known_hosts");

    for (const auto& [command, args] : commands()) {
        SCOPED_TRACE(command);
        const auto a = app_->invoke(command, args);
        EXPECT_TRUE(a.ok()) << a.error().message;
    }
    EXPECT_EQ(connection_test()["success"], true);
    EXPECT_EQ(*app_->invoke("list_known_hosts", "{}"), "[]");
    EXPECT_FALSE(fs::exists(console_file()));
    EXPECT_EQ(vc::test::file_bytes(ssh_dir / "known_hosts"), before);
}

// A host text that a known_hosts line would read as a pattern is never trusted.
TEST_F(HostTrust, TrustRefusesHostTextsThatWouldMatchOtherHosts) {
    for (const char* host : {"*", "*.example.org", "a,b", "!x", "[h]:22"}) {
        SCOPED_TRACE(host);
        const auto a = app_->invoke("trust_host_key", json{{"host", host},
                                                           {"port", 22},
                                                           {"keyType", "ssh-ed25519"},
                                                           {"fingerprint", "SHA256:x"}});
        ASSERT_FALSE(a.ok());
        EXPECT_EQ(a.error().message, "Invalid SSH host.");
    }
    EXPECT_EQ(*app_->invoke("list_known_hosts", "{}"), "[]");
}

}  // namespace
