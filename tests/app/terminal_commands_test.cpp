// Terminal tabs through the dispatcher against the loopback sshd: the output arrives as
// "terminal-output" events on the app's event sink, exactly as the window would receive them.
#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/terminal_events.hpp"
#include "ssh/pty.hpp"
#include "support/app_fixture.hpp"
#include "support/recording_emitter.hpp"
#include "support/sshd_fixture.hpp"

using nlohmann::json;
using vc::test::AppFixture;
using vc::test::RecordingEmitter;
using vc::test::SshdFixture;
using vc::test::SshUser;

namespace {

// Signal 0 delivers nothing and only runs the kernel's checks, so the call works as a query. A
// failure with EPERM still means the process is there, which is why only ESRCH counts as gone. A
// child that has exited but has not been reaped also still exists by this measure.
bool process_exists(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// Gives each test its own app with a session manager and an event sink. Whatever the sink receives
// is checked for form, then stored by tab in events_, where the tests wait for text. The event
// names go to names_ and are judged in TearDown, once nothing can add to them.
class TerminalCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SshdFixture::get(); }
    void SetUp() override {
        app_ = std::make_unique<AppFixture>();
        // The sessions and the page emitter the desktop shell's start-up gives the state, its
        // event sink checking each event's name and payload form, then recording it.
        app_->state()->pty_manager = std::make_shared<vc::PtySessionManager>();
        app_->state()->terminal_events = std::make_shared<vc::PageTerminalEmitter>(
            [this](std::string event, std::string payload) {
                {
                    // The lock covers names_ alone and is released before the payload is parsed
                    // and handed on, so events_ is never called with it held.
                    std::lock_guard lock(mutex_);
                    names_.push_back(event);
                }
                const auto j = json::parse(payload);
                // Output has the tab and the text; an event that reports the session's login
                // or end adds what became of it.
                const bool reports = j.contains("session");
                // The exact size catches stray fields: tab_id and data make 2, and session makes
                // 3.
                EXPECT_EQ(j.size(), reports ? 3u : 2u) << payload;
                if (reports) {
                    const auto& change = j.at("session");
                    const std::string state = change.at("state");
                    EXPECT_TRUE(state == "connected" || state == "ended" || state == "failed")
                        << payload;
                    // Both sides are booleans, so this checks two rules at once: "connected" must
                    // have a null reason, and "ended" or "failed" must have one that is not null.
                    EXPECT_EQ(change.at("reason").is_null(), state == "connected") << payload;
                }
                events_->emit({j.at("tab_id").get<std::string>(), j.at("data").get<std::string>()});
            });
        server_ = SshdFixture::get().server(SshUser::Key);
        app_->save_server(server_);
    }
    void TearDown() override {
        // The sink captures this fixture by pointer and writes to its members, so the sessions
        // have to end before anything it uses goes away. The names are read only after the app is
        // gone too.
        app_->state()->pty_manager.reset();  // ends the sessions while the runtime still runs
        app_.reset();
        std::lock_guard lock(mutex_);
        for (const auto& n : names_) EXPECT_EQ(n, "terminal-output");
    }

    // Hands back the raw answer so that a test can look at success or at the error. The sizes are
    // plain int so that a value the command refuses can be sent as well.
    vc::Answer create(const std::string& tab, const std::string& server_id, int cols = 80,
                      int rows = 24) const {
        return app_->invoke("create_pty_session", json{{"tabId", tab},
                                                       {"serverId", server_id},
                                                       {"cols", cols},
                                                       {"rows", rows},
                                                       {"title", "Tab " + tab}});
    }
    vc::Answer write(const std::string& tab, const std::string& data) const {
        return app_->invoke("write_pty_input", json{{"tabId", tab}, {"data", data}});
    }
    vc::Answer close(const std::string& tab) const {
        return app_->invoke("close_pty_session", json{{"tabId", tab}});
    }
    std::string prompt() const { return server_.username + "@"; }
    // Asks the manager directly, since the pid serves to tell one session of a tab from the next.
    // The result is -1 when the tab has no session.
    pid_t pid_of(const std::string& tab) const {
        auto snap = app_->state()->pty_manager->inspect(tab);
        return snap ? snap->pid : -1;
    }

    std::unique_ptr<AppFixture> app_;
    vc::ServerConfig server_;
    std::shared_ptr<RecordingEmitter> events_ = std::make_shared<RecordingEmitter>();
    std::mutex mutex_;
    std::vector<std::string> names_;
};

TEST_F(TerminalCommands, CreateWriteOutputClose) {
    auto info = create("t1", server_.id, 100, 30);
    ASSERT_TRUE(info.ok()) << info.error().message;
    const auto j = json::parse(*info);
    EXPECT_EQ(j["id"], "t1");
    EXPECT_EQ(j["server_id"], server_.id);
    EXPECT_EQ(j["title"], "Tab t1");
    EXPECT_EQ(j["cols"], 100);
    EXPECT_EQ(j["rows"], 30);
    // The prompt shows that the login is done and the shell reads input. Only its start, the user
    // name and "@", is matched, so the host name and directory do not matter.
    ASSERT_TRUE(events_->wait_for("t1", prompt())) << events_->text("t1");

    // The terminal echoes what is typed, so the command spells 6*7 and only the shell's own output
    // can contain 42. stty prints rows before columns, so a tab made with 100 columns and 30 rows
    // gives "30 100". The carriage return is the Enter key.
    auto w = write("t1", "echo $((6*7)); stty size\r");
    ASSERT_TRUE(w.ok()) << w.error().message;
    EXPECT_EQ(*w, "null");
    EXPECT_TRUE(events_->wait_for("t1", "42\r\n30 100\r\n")) << events_->text("t1");

    // The synchronous resize reaches the same session.
    auto r = app_->invoke("resize_pty_session", json{{"tabId", "t1"}, {"cols", 90}, {"rows", 20}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(app_->state()->pty_manager->inspect("t1")->info.cols, 90);

    auto c = close("t1");
    ASSERT_TRUE(c.ok()) << c.error().message;
    EXPECT_EQ(*c, "null");
    EXPECT_FALSE(app_->state()->pty_manager->inspect("t1"));
    // Closing is idempotent: a tab that is already closed gives the same null answer, whereas
    // writing to it below is an error.
    auto again = close("t1");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, "null");

    auto late = write("t1", "echo hi\r");
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().message, "Session not found or already closed");
}

TEST_F(TerminalCommands, UnknownServerLeavesTheRunningSessionAlone) {
    ASSERT_TRUE(create("tab", server_.id).ok());
    ASSERT_TRUE(events_->wait_for("tab", prompt())) << events_->text("tab");
    const pid_t first = pid_of("tab");

    auto missing = create("tab", server_.id + "-gone");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "Server not found");
    // The same pid shows that the failed creation neither ended nor replaced the running session,
    // so the server has to be looked up before the old session is given up.
    EXPECT_EQ(pid_of("tab"), first);
    ASSERT_TRUE(write("tab", "echo still-here\r").ok());
    EXPECT_TRUE(events_->wait_for("tab", "still-here\r\n")) << events_->text("tab");

    // A second creation for the tab replaces the first session and its ssh process.
    ASSERT_TRUE(create("tab", server_.id).ok());
    const pid_t second = pid_of("tab");
    EXPECT_NE(second, first);
    EXPECT_TRUE(events_->wait_for("tab", prompt(), 2)) << events_->text("tab");
    // Polled with a generous limit that only keeps a fault from hanging the test.
    for (int i = 0; i < 3000 && process_exists(first); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(process_exists(first));
    ASSERT_TRUE(close("tab").ok());
}

TEST_F(TerminalCommands, ArgumentErrorsTouchNoSession) {
    // 70000 fits the helper's int but is refused while the arguments are decoded, before any
    // session is made. The last check of this test relies on that: tab t2 must be unknown to the
    // manager.
    auto big = create("t2", server_.id, 70000, 24);
    ASSERT_FALSE(big.ok());
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the message open.
    EXPECT_EQ(big.error().message.rfind("invalid args `cols` for command `create_pty_session`", 0),
              0u)
        << big.error().message;
    auto no_tab = app_->invoke("write_pty_input", json{{"data", "x"}});
    ASSERT_FALSE(no_tab.ok());
    EXPECT_EQ(no_tab.error().message,
              "invalid args `tabId` for command `write_pty_input`: command write_pty_input "
              "missing required key tabId");
    EXPECT_FALSE(app_->state()->pty_manager->inspect("t2"));
}

}  // namespace
