// Terminal sessions against a real sshd on 127.0.0.1: prompt, typed commands, the terminal size,
// split characters, exit codes, closing, replacing and many tabs at once.
#include "ssh/pty.hpp"

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_future.hpp>

#include "protocol/json_writer.hpp"
#include "ssh/askpass.hpp"
#include "ssh/host_key_policy.hpp"
#include "ssh/launch.hpp"
#include "support/app_fixture.hpp"
#include "support/recording_emitter.hpp"
#include "support/sshd_fixture.hpp"

namespace vc {

void PrintTo(const TerminalSessionChange& c, std::ostream* os) {
    *os << json::to_json(c);
}

namespace {

namespace asio = boost::asio;
using test::count_of;
using test::RecordingEmitter;

std::string closing(const std::string& detail) {
    return "\r\n\x1b[90m[Session closed - " + detail + "]\x1b[0m\r\n";
}

std::vector<std::string> descriptor_list() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        out.push_back(e.path().filename().string() + "->" +
                      std::filesystem::read_symlink(e.path(), ec).string());
    }
    return out;
}
int open_descriptors() {
    return static_cast<int>(descriptor_list().size());
}

bool process_exists(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// co_spawn wants default-constructible results; Result<T> is not, so it travels in an optional.
template <class T>
std::future<std::optional<T>> spawn(asio::io_context& io, asio::awaitable<T> task) {
    return asio::co_spawn(
        io,
        [task = std::move(task)]() mutable -> asio::awaitable<std::optional<T>> {
            co_return co_await std::move(task);
        },
        asio::use_future);
}

// Polls `cond` until it holds or a generous limit passes (only to keep a fault from hanging).
template <class F>
bool eventually(F cond, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

// ---------------------------------------------------------------------------------------------
// The command line and the records, without a server.

TEST(TerminalCommandLine, StartupScriptIsTheFixedText) {
    std::string_view script = terminal_startup_script();
    EXPECT_EQ(script.size(), 974u);
    EXPECT_EQ(count_of(script, "\x1b"), 2);
    EXPECT_EQ(count_of(script, "; "), 28);
    EXPECT_EQ(script.substr(0, 24), "if [ -x /bin/bash ]; the");
    EXPECT_TRUE(script.ends_with("; exec /bin/bash -i; else exec ${SHELL:-sh}; fi"));
    EXPECT_NE(script.find(R"~(trap 'printf "\033[0m"' DEBUG; )~"), std::string_view::npos);
    const std::string user_prompt_end = R"~(\[\033[1;32m\]\$\[\033[0m\] \[)~"
                                        "\x1b"
                                        R"~([1;32m\]'; fi; )~";
    EXPECT_NE(script.find(user_prompt_end), std::string_view::npos);
}

TEST(TerminalCommandLine, ArgumentsInOrderWithAndWithoutAKey) {
    const std::vector<std::string> head = {
        "-tt",
        "-p",
        "2222",
        "-o",
        "ConnectTimeout=10",
        "-o",
        "ServerAliveInterval=15",
        "-o",
        "ServerAliveCountMax=3",
        "-o",
        "IPQoS=lowdelay",
        "-o",
        "TCPKeepAlive=yes",
        "-o",
        "Compression=no",
        "-o",
        "LogLevel=ERROR",
        "-o",
        "CanonicalizeHostname=no",
        "-o",
        "SendEnv=TERM COLORTERM",
        "-o",
        "Ciphers=chacha20-poly1305@openssh.com,aes128-gcm@openssh.com,aes128-ctr"};
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("vc-pty-home-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / ".ssh");
    { std::ofstream(home / ".ssh" / "id_test") << "key"; }
    const char* old_home = std::getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    ::unsetenv("USERPROFILE");
    ::setenv("HOME", home.c_str(), 1);

    ServerConfig s;
    s.id = "srv";
    s.host = "example.test";
    s.port = 2222;
    s.username = "ops";
    struct Case {
        std::optional<std::string> key_path;
        std::optional<std::string> identity;  // expected after "-i"
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"~/.ssh/missing", std::nullopt},
        {"~/.ssh/id_test", (home / ".ssh" / "id_test").string()},
        {(home / ".ssh" / "id_test").string(), (home / ".ssh" / "id_test").string()},
    };
    for (const auto& c : cases) {
        s.key_path = c.key_path;
        std::vector<std::string> want = head;
        const auto host_keys = host_key_options();
        want.insert(want.end(), host_keys.begin(), host_keys.end());
        if (c.identity) {
            want.push_back("-i");
            want.push_back(*c.identity);
        }
        want.push_back("ops@example.test");
        want.push_back(terminal_login_line(terminal_startup_script()));
        EXPECT_EQ(build_terminal_ssh_args(s), want) << c.key_path.value_or("(none)");
    }
    ::setenv("HOME", saved_home.c_str(), 1);
    std::filesystem::remove_all(home);
}

TEST(TerminalRecords, JsonFormOfTabInfoAndOutputEvent) {
    TerminalTabInfo info{"tab-1", "srv-9", "Prod \"db\"",
                         120,     40,      Timestamp{1700000000, 120000000}};
    EXPECT_EQ(json::to_json(info),
              R"({"id":"tab-1","server_id":"srv-9","title":"Prod \"db\"","cols":120,"rows":40,)"
              R"("created_at":"2023-11-14T22:13:20.120+00:00"})");
    info.created_at = Timestamp{1700000000, 0};
    EXPECT_NE(json::to_json(info).find(R"("created_at":"2023-11-14T22:13:20+00:00")"),
              std::string::npos);

    TerminalOutputEvent ev{"tab-1", "\r\n\x1b[90m[Session closed - exit code 0]\x1b[0m\r\n"};
    EXPECT_EQ(
        json::to_json(ev),
        R"({"tab_id":"tab-1","data":"\r\n\u001b[90m[Session closed - exit code 0]\u001b[0m\r\n"})");

    // Only an event that reports a change of the session carries it.
    using State = TerminalSessionChange::State;
    ev.data = "";
    ev.session = TerminalSessionChange{};
    EXPECT_EQ(json::to_json(ev),
              R"({"tab_id":"tab-1","data":"","session":{"state":"connected","reason":null}})");
    ev.session = TerminalSessionChange{State::Ended, "exit code 0"};
    EXPECT_EQ(json::to_json(ev),
              R"({"tab_id":"tab-1","data":"","session":{"state":"ended","reason":"exit code 0"}})");
    ev.session = TerminalSessionChange{State::Failed, "Permission \"denied\""};
    EXPECT_EQ(json::to_json(ev), R"({"tab_id":"tab-1","data":"","session":{"state":"failed",)"
                                 R"("reason":"Permission \"denied\""}})");
}

// ---------------------------------------------------------------------------------------------
// Sessions on the loopback sshd.

class PtySessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto& sshd = test::SshdFixture::get();
        // Logs in through the askpass script, so every session has one to clean up.
        server_ = sshd.server(test::SshUser::Password);
        test::SshdFixture::store_password(server_, sshd.password());
    }
    static void TearDownTestSuite() { test::SshdFixture::forget_secrets(server_); }

    void SetUp() override {
        // The reactor's own descriptors appear with the first I/O object; make them now so
        // that counting descriptors sees only what sessions open.
        asio::posix::stream_descriptor warm(io_);
        for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    void TearDown() override {
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }

    Result<TerminalTabInfo> create(const std::string& tab, std::uint16_t cols = 80,
                                   std::uint16_t rows = 24, ServerConfig server = {}) {
        if (server.host.empty()) server = server_;
        return *spawn(io_, mgr_.create_session(emitter_, tab, server, cols, rows, "T")).get();
    }
    Result<void> write(const std::string& tab, const std::string& data) {
        return *spawn(io_, mgr_.write_input(tab, data)).get();
    }
    // The login shell's prompt names the user; the banner and the start-up script do not.
    static std::string prompt() { return server_.username + "@"; }

    // Starts a tab and waits for its first prompt.
    void open_ready(const std::string& tab, std::uint16_t cols = 80, std::uint16_t rows = 24) {
        auto info = create(tab, cols, rows);
        ASSERT_TRUE(info.ok()) << info.error().message;
        ASSERT_TRUE(emitter_->wait_for(tab, prompt())) << emitter_->text(tab);
    }

    static ServerConfig server_;
    asio::io_context io_{4};
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::vector<std::thread> threads_;
    std::shared_ptr<RecordingEmitter> emitter_ = std::make_shared<RecordingEmitter>();
    PtySessionManager mgr_;
};
ServerConfig PtySessionTest::server_;

TEST_F(PtySessionTest, TypedCommandRunsAtThePrompt) {
    open_ready("t1");
    ASSERT_TRUE(write("t1", "echo $((6*7))\r").ok());
    EXPECT_TRUE(emitter_->wait_for("t1", "42\r\n")) << emitter_->text("t1");
    for (const auto& e : emitter_->events_for("t1")) EXPECT_LE(e.data.size(), 4096u);
    mgr_.close_session("t1");
}

// Whatever the account's login shell, the terminal reaches the start-up's prompt with no error
// lines and runs what is typed; a greeting that start-up files print shows once.
TEST_F(PtySessionTest, EveryLoginShellReachesAPromptWithoutErrors) {
    for (const test::SshUser user : test::kRealWorldUsers) {
        const ServerConfig server = test::SshdFixture::get().server(user);
        const std::string tab = "acct-" + server.username;
        auto info = create(tab, 80, 24, server);
        ASSERT_TRUE(info.ok()) << info.error().message;
        ASSERT_TRUE(emitter_->wait_for(tab, server.username + "@")) << emitter_->text(tab);
        ASSERT_TRUE(write(tab, "echo vc-$((40+2))\r").ok());
        EXPECT_TRUE(emitter_->wait_for(tab, "vc-42\r\n")) << emitter_->text(tab);
        const std::string text = emitter_->text(tab);
        for (const char* error : {"bad trap", "Illegal variable", "Unsupported use", "syntax error",
                                  "parse error", "not found", "Unknown command", "Unmatched"}) {
            EXPECT_EQ(text.find(error), std::string::npos) << server.username << ": " << text;
        }
        if (user == test::SshUser::Chatty) {
            const auto& chatter = test::SshdFixture::chatter_lines();
            for (const auto& line : chatter) EXPECT_LE(count_of(text, line), 1) << line << text;
            // The interactive shell's .bashrc (the terminal's LogLevel keeps ssh from showing a
            // Banner at all).
            EXPECT_EQ(count_of(text, chatter.front()), 1) << text;
        }
        mgr_.close_session(tab);
    }
}

TEST_F(PtySessionTest, RemoteTerminalHasTheCreationSizeThenTheResizedOne) {
    open_ready("sz", 101, 33);
    ASSERT_TRUE(write("sz", "stty size\r").ok());
    EXPECT_TRUE(emitter_->wait_for("sz", "33 101\r\n")) << emitter_->text("sz");

    mgr_.resize_session("sz", 132, 41);
    auto snap = mgr_.inspect("sz");
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->info.cols, 132);
    EXPECT_EQ(snap->info.rows, 41);
    // `ssh` forwards the size when it notices the signal, which may be just after it has sent
    // the next keystrokes; asking again until the answer changes keeps this free of timing.
    bool seen = false;
    for (int i = 0; i < 30 && !seen; ++i) {
        ASSERT_TRUE(write("sz", "stty size\r").ok());
        seen = emitter_->wait_for("sz", "41 132\r\n", 1, std::chrono::seconds(2));
    }
    EXPECT_TRUE(seen) << emitter_->text("sz");
    mgr_.close_session("sz");
}

TEST_F(PtySessionTest, CharacterSplitAcrossReadsArrivesWhole) {
    open_ready("u8");
    // The euro sign's three bytes leave the server in two writes with a pause between them.
    ASSERT_TRUE(write("u8", "printf '<\\342\\202'; sleep 1; printf '\\254>\\n'\r").ok());
    ASSERT_TRUE(emitter_->wait_for("u8", "<\xe2\x82\xac>")) << emitter_->text("u8");
    EXPECT_EQ(count_of(emitter_->text("u8"), "\xef\xbf\xbd"), 0);
    mgr_.close_session("u8");
}

TEST_F(PtySessionTest, RemoteExitReportsItsCodeAndLaterWritesFail) {
    open_ready("ex");
    ASSERT_TRUE(write("ex", "exit 3\r").ok());
    ASSERT_TRUE(emitter_->wait_for("ex", closing("exit code 3"))) << emitter_->text("ex");
    EXPECT_EQ(count_of(emitter_->text("ex"), "Terminal read error"), 0);

    // The entry stays until the tab is closed; its terminal no longer takes input.
    ASSERT_TRUE(mgr_.inspect("ex"));
    auto w = write("ex", "echo late\r");
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().message.rfind("Failed to write to terminal stdin: ", 0), 0u)
        << w.error().message;
    // An empty write writes nothing, so it cannot fail.
    EXPECT_TRUE(write("ex", "").ok());

    mgr_.close_session("ex");
    EXPECT_FALSE(mgr_.inspect("ex"));
}

TEST_F(PtySessionTest, ClosingEndsAndReapsTheProcessAndReleasesEverything) {
    // The askpass service starts its own reactor on first use and keeps it.
    ASSERT_TRUE(AskpassScript::create(SecretString("warm-up")));
    const int fds_before = open_descriptors();
    open_ready("cl");
    auto snap = mgr_.inspect("cl");
    ASSERT_TRUE(snap);
    const pid_t pid = snap->pid;
    ASSERT_TRUE(process_exists(pid));
    ASSERT_TRUE(snap->askpass_path);
    ASSERT_TRUE(std::filesystem::exists(*snap->askpass_path));

    mgr_.close_session("cl");
    EXPECT_FALSE(mgr_.inspect("cl"));
    // Killed by the close: 128 + SIGKILL.
    ASSERT_TRUE(emitter_->wait_for("cl", closing("exit code 137"))) << emitter_->text("cl");
    // The notice comes after the reap, so not even a zombie is left.
    EXPECT_FALSE(process_exists(pid));
    EXPECT_FALSE(std::filesystem::exists(*snap->askpass_path));
    // The readers let go of the terminal and the error pipe once they see the end.
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= fds_before; }))
        << open_descriptors() << " open, " << fds_before
        << " before: " << ::testing::PrintToString(descriptor_list());

    auto w = write("cl", "x");
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().message, "Session not found or already closed");
}

TEST_F(PtySessionTest, CreatingUnderAnOpenTabEndsTheOldSessionFirst) {
    open_ready("re");
    auto old = mgr_.inspect("re");
    ASSERT_TRUE(old);
    ASSERT_TRUE(old->askpass_path);

    auto info = create("re", 90, 30);
    ASSERT_TRUE(info.ok()) << info.error().message;
    // The old process's end is reported under the same tab id.
    ASSERT_TRUE(emitter_->wait_for("re", closing("exit code 137"))) << emitter_->text("re");
    EXPECT_FALSE(process_exists(old->pid));
    EXPECT_FALSE(std::filesystem::exists(*old->askpass_path));

    auto now = mgr_.inspect("re");
    ASSERT_TRUE(now);
    EXPECT_NE(now->pid, old->pid);
    EXPECT_TRUE(process_exists(now->pid));
    ASSERT_TRUE(emitter_->wait_for("re", prompt(), 2)) << emitter_->text("re");
    ASSERT_TRUE(write("re", "echo $((6*7))\r").ok());
    EXPECT_TRUE(emitter_->wait_for("re", "42\r\n")) << emitter_->text("re");
    mgr_.close_session("re");
}

TEST_F(PtySessionTest, TwentySessionsAtOnce) {
    constexpr int kTabs = 20;
    std::vector<std::future<std::optional<Result<TerminalTabInfo>>>> started;
    for (int i = 0; i < kTabs; ++i) {
        started.push_back(spawn(
            io_, mgr_.create_session(emitter_, "m" + std::to_string(i), server_, 80, 24, "M")));
    }
    for (auto& f : started) {
        auto r = *f.get();
        ASSERT_TRUE(r.ok()) << r.error().message;
    }
    for (int i = 0; i < kTabs; ++i) {
        const std::string tab = "m" + std::to_string(i);
        ASSERT_TRUE(emitter_->wait_for(tab, prompt())) << tab << ": " << emitter_->text(tab);
        ASSERT_TRUE(write(tab, "echo $((1000+" + std::to_string(i) + "))\r").ok());
    }
    for (int i = 0; i < kTabs; ++i) {
        const std::string tab = "m" + std::to_string(i);
        EXPECT_TRUE(emitter_->wait_for(tab, std::to_string(1000 + i) + "\r\n"))
            << tab << ": " << emitter_->text(tab);
    }
    for (int i = 0; i < kTabs; ++i) mgr_.close_session("m" + std::to_string(i));
}

TEST_F(PtySessionTest, ReplyDescribesTheTab) {
    auto before = Timestamp::now();
    auto info = create("info", 132, 43);
    ASSERT_TRUE(info.ok()) << info.error().message;
    EXPECT_EQ(info->id, "info");
    EXPECT_EQ(info->server_id, server_.id);
    EXPECT_EQ(info->title, "T");
    EXPECT_EQ(info->cols, 132);
    EXPECT_EQ(info->rows, 43);
    EXPECT_GE(info->created_at, before);
    mgr_.close_session("info");
}

TEST_F(PtySessionTest, OverlappingCreationsLeaveOneSessionAndEndTheOther) {
    auto a = spawn(io_, mgr_.create_session(emitter_, "ov", server_, 80, 24, "A"));
    auto b = spawn(io_, mgr_.create_session(emitter_, "ov", server_, 80, 24, "B"));
    ASSERT_TRUE((*a.get()).ok());
    ASSERT_TRUE((*b.get()).ok());
    // Whichever came second, the first one's process is ended, not left running unreachable.
    ASSERT_TRUE(emitter_->wait_for("ov", closing("exit code 137"))) << emitter_->text("ov");
    auto now = mgr_.inspect("ov");
    ASSERT_TRUE(now);
    EXPECT_TRUE(process_exists(now->pid));
    mgr_.close_session("ov");
    EXPECT_TRUE(emitter_->wait_for("ov", closing("exit code 137"), 2)) << emitter_->text("ov");
}

TEST_F(PtySessionTest, StartFailuresLeaveNoSessionAndNoScript) {
    const std::string run_dir = std::getenv("XDG_RUNTIME_DIR");
    auto entries = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(run_dir)) {
            (void)e;
            ++n;
        }
        return n;
    };
    const int before = entries();

    // A destination that would read as an option never reaches ssh.
    ServerConfig bad = server_;
    bad.host = "-oProxyCommand=touch /tmp/x";
    auto r = create("bad", 80, 24, bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Invalid SSH host.");

    // No ssh on the search path.
    const std::string path = std::getenv("PATH");
    const auto empty = std::filesystem::path(run_dir).parent_path() / "no-ssh-here";
    std::filesystem::create_directories(empty);
    ::setenv("PATH", empty.c_str(), 1);
    r = create("nossh");
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "Failed to spawn SSH process: No such file or directory. Ensure OpenSSH client is "
              "installed.");
    EXPECT_FALSE(mgr_.inspect("nossh"));
    EXPECT_EQ(entries(), before);
    EXPECT_TRUE(emitter_->events().empty());
}

// Keys typed while ssh is still logging in reach the server once and unchanged: the local
// terminal neither echoes them nor acts on them. The user's interactive shell here is `head`,
// which keeps what it reads in a file; the remote terminal's own echo is the one copy seen.
TEST_F(PtySessionTest, InputWrittenDuringTheLoginArrivesOnce) {
    const std::string password = "typeahead-pw";
    const std::string user = test::SshdFixture::create_user(password);
    const passwd* pw = ::getpwnam(user.c_str());
    ASSERT_NE(pw, nullptr);
    const std::string home = pw->pw_dir;
    {
        std::ofstream rc(home + "/.bashrc");
        rc << "case $- in *i*) exec head -c 7 > \"$HOME/typed\" ;; esac\n";
    }
    ServerConfig server = test::SshdFixture::get().server(test::SshUser::Password);
    server.username = user;
    test::SshdFixture::store_password(server, password);

    ASSERT_TRUE(create("ta", 80, 24, server).ok());
    ASSERT_TRUE(write("ta", "").ok());
    ASSERT_TRUE(write("ta", "zq1").ok());
    ASSERT_TRUE(write("ta", "zq2\r").ok());
    ASSERT_TRUE(emitter_->wait_for("ta", closing("exit code 0"))) << emitter_->text("ta");
    EXPECT_EQ(count_of(emitter_->text("ta"), "zq1zq2"), 1) << emitter_->text("ta");
    std::ifstream typed(home + "/typed");
    const std::string got((std::istreambuf_iterator<char>(typed)), {});
    EXPECT_EQ(got, "zq1zq2\n");

    mgr_.close_session("ta");
    test::SshdFixture::forget_secrets(server);
    test::SshdFixture::delete_user(user);
}

// The terminal, too, tries a wrong saved password once: one failure in sshd's log.
TEST_F(PtySessionTest, FailedLoginShowsSshsReasonBeforeTheClosingNotice) {
    ServerConfig server = test::SshdFixture::get().server(test::SshUser::Password);
    test::SshdFixture::store_password(server, "not-the-password");
    const std::size_t log_start = test::SshdFixture::get().log_text().size();
    ASSERT_TRUE(create("denied", 80, 24, server).ok());
    ASSERT_TRUE(emitter_->wait_for("denied", closing("exit code 255"))) << emitter_->text("denied");
    const std::string text = emitter_->text("denied");
    const auto reason = text.find("Permission denied");
    ASSERT_NE(reason, std::string::npos) << text;
    EXPECT_LT(reason, text.find(closing("exit code 255"))) << text;
    // ssh has ended, and the connection's last line is in once the server is done with it.
    const std::string closed = "Connection closed by authenticating user " + server.username;
    std::string log;
    for (int i = 0; i < 1000 && log.find(closed) == std::string::npos; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = test::SshdFixture::get().log_text().substr(log_start);
    }
    const auto failed = log.find("Failed password for " + server.username);
    ASSERT_NE(failed, std::string::npos) << log;
    EXPECT_EQ(log.find("Failed password", failed + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("keyboard-interactive"), std::string::npos) << log;
    mgr_.close_session("denied");
    test::SshdFixture::forget_secrets(server);
}

// How each session went is told in its own stream: "connected" once the login has succeeded,
// before the shell's first prompt, and the end in the closing notice's event, with the exit
// code or ssh's own reason. A session that never logged in is never called connected.
TEST_F(PtySessionTest, EachSessionTellsItsLoginAndItsEndWithTheReason) {
    using State = TerminalSessionChange::State;
    const test::ClosedPort closed;
    ServerConfig denied = test::SshdFixture::get().server(test::SshUser::Password);
    denied.id = "pty-denied";
    test::SshdFixture::store_password(denied, "not-the-password");
    ServerConfig unreachable = server_;
    unreachable.port = closed.port();
    const std::string refused = "ssh: connect to host 127.0.0.1 port " +
                                std::to_string(closed.port()) + ": Connection refused";

    struct Case {
        const char* tab;
        ServerConfig server;
        const char* typed;  // once the prompt is there; null: no prompt comes
        std::vector<TerminalSessionChange> changes;
    };
    const Case cases[] = {
        {"exit", server_, "exit 3\r", {{}, {State::Ended, "exit code 3"}}},
        // A shell's own 255 is an ordinary end: ssh had nothing to say.
        {"exit255", server_, "exit 255\r", {{}, {State::Ended, "exit code 255"}}},
        {"denied",
         denied,
         nullptr,
         {{State::Failed,
           denied.username + "@127.0.0.1: Permission denied (publickey,password)."}}},
        {"refused", unreachable, nullptr, {{State::Failed, refused}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        ASSERT_TRUE(create(c.tab, 80, 24, c.server).ok());
        if (c.typed) {
            ASSERT_TRUE(emitter_->wait_for(c.tab, prompt())) << emitter_->text(c.tab);
            ASSERT_TRUE(write(c.tab, c.typed).ok());
        }
        ASSERT_TRUE(emitter_->wait_for(c.tab, "[Session closed - ")) << emitter_->text(c.tab);
        std::vector<TerminalSessionChange> changes;
        std::string before_login;
        for (const auto& ev : emitter_->events_for(c.tab)) {
            if (ev.session) {
                changes.push_back(*ev.session);
                // The end comes with the closing notice, in the same event.
                EXPECT_EQ(ev.data.find("[Session closed - ") != std::string::npos,
                          ev.session->state != State::Connected)
                    << ev.data;
            }
            if (changes.empty()) before_login += ev.data;
        }
        EXPECT_EQ(changes, c.changes);
        // The login is told before the shell's first prompt.
        if (c.typed) {
            EXPECT_EQ(before_login.find(prompt()), std::string::npos) << before_login;
        }
        mgr_.close_session(c.tab);
    }
    test::SshdFixture::forget_secrets(denied);
}

// A connection that breaks under a live shell is a failure, with ssh's words for it.
TEST_F(PtySessionTest, ALostConnectionEndsAsAFailureWithSshsReason) {
    open_ready("lost");
    // The marker is computed, so the echoed command line does not match it.
    ASSERT_TRUE(write("lost", "echo PID:$((1000+0)):$$\r").ok());
    ASSERT_TRUE(emitter_->wait_for("lost", "PID:1000:")) << emitter_->text("lost");
    const std::string text = emitter_->text("lost");
    const auto at = text.find("PID:1000:");
    // sshd's process of this connection is the first sshd above the shell (the loopback
    // server is this machine).
    pid_t pid = std::stoi(text.substr(at + 9));
    auto read_proc = [](pid_t p, const char* what) {
        std::ifstream in("/proc/" + std::to_string(p) + "/" + what);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    while (pid > 1 && read_proc(pid, "comm") != "sshd\n") {
        const std::string stat = read_proc(pid, "stat");
        pid = std::stoi(stat.substr(stat.rfind(')') + 4));
    }
    ASSERT_GT(pid, 1) << text;
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(emitter_->wait_for("lost", "[Session closed - exit code 255]"))
        << emitter_->text("lost");
    const auto events = emitter_->events_for("lost");
    ASSERT_TRUE(events.back().session);
    EXPECT_EQ(events.back().session->state, TerminalSessionChange::State::Failed);
    EXPECT_NE(events.back().session->reason.value_or(""), "exit code 255");
    EXPECT_NE(events.back().session->reason.value_or("").find("127.0.0.1"), std::string::npos)
        << *events.back().session->reason;
    mgr_.close_session("lost");
}

TEST_F(PtySessionTest, UnknownTabsAreLeftAlone) {
    mgr_.close_session("nope");
    mgr_.resize_session("nope", 10, 10);
    EXPECT_FALSE(mgr_.inspect("nope"));
    auto w = write("nope", "ls\r");
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().message, "Session not found or already closed");
}

}  // namespace
}  // namespace vc
