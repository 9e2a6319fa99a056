// Commands with a payload on accounts whose ~/.bashrc starts another shell before any command can
// run (`exec sh`, `exec zsh`): that shell reads the session's input as its commands, so an upload,
// a save or a password change that sent its bytes before the command started would have them run
// line by line, and a password would come back in the shell's complaint. Each payload here is a
// shell command that leaves a marker file where it runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <vector>

#include "ssh/framed_call.hpp"
#include "support/app_fixture.hpp"
#include "support/sshd_fixture.hpp"
#include "support/store_files.hpp"
#include "util/base64.hpp"

using nlohmann::json;
using vc::test::AppFixture;
using vc::test::SshdFixture;
using vc::test::SshUser;
namespace fs = std::filesystem;

namespace {

std::string shadow_entry(const std::string& user) {
    return vc::test::run_local({"getent", "shadow", user}).out;
}

class ShellSwitchingAccounts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SshdFixture::get(); }
    void TearDown() override {
        for (const auto& p : paths_) fs::remove(p);
    }

    // A path under /tmp for this test process, removed when the test ends.
    std::string scratch(const std::string& name) {
        paths_.push_back("/tmp/vc-gate-" + std::to_string(::getpid()) + "-" + name);
        return paths_.back();
    }
    static std::string sshd_log() { return vc::test::file_bytes(SshdFixture::get().dir() + "/sshd.log"); }

    AppFixture app_;
    std::vector<std::string> paths_;
};

TEST_F(ShellSwitchingAccounts, PayloadsAreNeverSentAndTheStartUpFilesAreNamed) {
    struct Call {
        SshUser user;
        std::string command;
        json args;
        std::string phrase;
        std::string target;   // the file the call writes, or empty
        std::string secrets;  // what must appear in no reply or log, or empty
        std::future<vc::Answer> answer;
    };
    const std::size_t log_start = sshd_log().size();
    std::vector<Call> calls;
    std::vector<std::string> markers;
    std::vector<std::pair<std::string, std::string>> shadows;
    for (const SshUser user : vc::test::kShellSwitchingUsers) {
        auto server = SshdFixture::get().server(user);
        app_.save_server(server);
        const std::string name = SshdFixture::username(user);
        shadows.emplace_back(name, shadow_entry(name));
        for (const std::string command : {"upload_file_content", "save_file_content"}) {
            const std::string marker = scratch(name + "-" + command + "-ran");
            const std::string target = scratch(name + "-" + command);
            std::ofstream(target) << "original\n";
            vc::test::run_local({"chown", name, target});
            markers.push_back(marker);
            const std::string content = "touch " + marker + "\n";
            json args =
                command == "save_file_content"
                    ? json{{"filePath", target}, {"content", content}}
                    : json{{"remotePath", target}, {"base64Data", vc::base64::encode(content)}};
            args["serverId"] = server.id;
            const char* phrase =
                command == "save_file_content" ? "Save failed: " : "Upload failed: ";
            calls.push_back({user, command, args, phrase, target, {}, {}});
        }
        // Each password is a command too: run as one, it would leave its marker.
        markers.push_back(scratch(name + "-current-ran"));
        const std::string current = "Vc-cur;touch " + markers.back();
        markers.push_back(scratch(name + "-new-ran"));
        const std::string fresh = "Vc-new;touch " + markers.back();
        calls.push_back({user,
                         "change_server_password",
                         {{"serverId", server.id},
                          {"targetUsername", name},
                          {"currentPassword", current},
                          {"newPassword", fresh},
                          {"updateSavedCredentials", false}},
                         "Remote password update failed: ",
                         {},
                         current + "\n" + fresh,
                         {}});
    }
    // Side by side: each waits for its command to start until the bound passes.
    for (auto& c : calls) {
        c.answer =
            std::async(std::launch::async, [this, &c] { return app_.invoke(c.command, c.args); });
    }
    const std::string reason = vc::start_up_files_blocked_error();
    for (auto& c : calls) {
        SCOPED_TRACE(SshdFixture::username(c.user) + " " + c.command);
        const vc::Answer a = c.answer.get();
        ASSERT_FALSE(a.ok()) << *a;
        // Neither the time limit nor the test's own patience ended it: the bound after the
        // login did.
        EXPECT_EQ(a.error().message, c.phrase + reason);
        if (!c.target.empty()) {
            EXPECT_EQ(vc::test::file_bytes(c.target), "original\n");
        }
        std::istringstream secrets(c.secrets);
        for (std::string s; std::getline(secrets, s);) {
            EXPECT_EQ(a.error().message.find(s), std::string::npos);
        }
    }
    for (const auto& m : markers) EXPECT_FALSE(fs::exists(m)) << m;
    for (const auto& [name, entry] : shadows) EXPECT_EQ(shadow_entry(name), entry) << name;
    const std::string log = sshd_log().substr(log_start);
    for (const auto& c : calls) {
        std::istringstream secrets(c.secrets);
        for (std::string s; std::getline(secrets, s);) EXPECT_EQ(log.find(s), std::string::npos);
    }
}

// Without a payload the shell that started reads the end of its input at once: nothing ran,
// and that is an error, not a result.
TEST_F(ShellSwitchingAccounts, CommandsWithoutAPayloadFailAtOnce) {
    for (const SshUser user : vc::test::kShellSwitchingUsers) {
        SCOPED_TRACE(SshdFixture::username(user));
        auto server = SshdFixture::get().server(user);
        app_.save_server(server);
        const std::string marker = scratch(SshdFixture::username(user) + "-exec-ran");
        const auto a = app_.invoke("exec_ssh_command",
                                   json{{"serverId", server.id}, {"command", "touch " + marker}});
        ASSERT_FALSE(a.ok()) << *a;
        EXPECT_EQ(a.error().message, "The server's login shell did not run the command");
        EXPECT_FALSE(fs::exists(marker));
    }
}

}  // namespace
