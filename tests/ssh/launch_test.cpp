// The line every login shell must read alike, the framing of a call's output, the terminal's
// start mark, and the time limit of a remote command against the loopback sshd.
#include "ssh/launch.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ssh/exec.hpp"
#include "ssh/quote.hpp"
#include "support/async.hpp"
#include "support/sshd_fixture.hpp"

namespace fs = std::filesystem;
using vc::SshExecutor;
using vc::test::SshdFixture;
using vc::test::SshUser;

namespace {

// Every byte but NUL, the awkward ones for the login shells first.
std::string awkward_bytes() {
    std::string s = "!$`\\'\"\n\r\t*?[]{}~#%&;|<>() =";
    for (int c = 1; c < 256; ++c) s.push_back(static_cast<char>(c));
    return s;
}

const char* const kShells[][2] = {
    {"bash", "bash"},
    {"dash", "dash"},
    {"zsh", "zsh"},
    {"fish", "fish"},
    {"tcsh", "tcsh"},
    {"csh", "csh"},
    {"busybox ash", "/bin/busybox"},
};

// The program for one of kShells: BusyBox's ash as an applet.
std::vector<std::string> shell_argv(std::string_view name, const std::string& line) {
    if (name == "busybox ash") return {"/bin/busybox", "ash", "-c", line};
    return {std::string(name), "-c", line};
}

TEST(LoginShellLine, HoldsOnlyCharactersNoLoginShellReadsSpecially) {
    const std::string line = vc::login_shell_line(awkward_bytes() + std::string(20000, 'x'));
    EXPECT_EQ(line.find_first_of("!\\\n\r`"), std::string::npos);
    // After the fixed head, only Base64 words, none long enough for csh to refuse.
    const std::string head = R"L(sh -c 'eval "$(printf %s "$@"|base64 -d)"' sh)L";
    ASSERT_TRUE(line.starts_with(head + " "));
    std::size_t word = 0;
    for (char c : line.substr(head.size() + 1)) {
        if (c == ' ') {
            word = 0;
            continue;
        }
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')
            << c;
        EXPECT_LT(++word, 2048u);
    }
}

// What the product's script says reaches sh unaltered, whatever the shell that parses the line,
// and the status is the script's.
TEST(LoginShellLine, EveryShellRunsTheScriptByteForByte) {
    const std::string payload = awkward_bytes() + std::string(9000, 'y');
    const std::string script = "printf '%s' " + vc::shell_quote(payload) + "; exit 7";
    const std::string line = vc::login_shell_line(script);
    for (const auto& shell : kShells) {
        const auto r = vc::test::run_local(shell_argv(shell[0], line));
        EXPECT_EQ(r.exit_code, 7) << shell[0] << ": " << r.err;
        EXPECT_EQ(r.out, payload) << shell[0];
        EXPECT_EQ(r.err, "") << shell[0];
    }
}

TEST(Unframe, KeepsOnlyWhatTheScriptWrote) {
    const vc::ScriptMarks m = vc::ScriptMarks::fresh();
    EXPECT_NE(m.begin, vc::ScriptMarks::fresh().begin);
    struct Case {
        const char* name;
        std::string out, err;
        std::string want_out, want_err;
        std::optional<int> status;
        bool timed_out;
    };
    const Case cases[] = {
        {"chatter on both streams", "Welcome\nLast login\n" + m.begin + "data\n" + m.end + "0\n",
         "Banner\nnotice\n" + m.begin + "warning\n", "data\n", "warning\n", 0, false},
        {"the script's own status", m.begin + m.end + "42\n", m.begin, "", "", 42, false},
        {"output without a line break before the status", m.begin + "x" + m.end + "1\n", m.begin,
         "x", "", 1, false},
        {"a greeting line without its break", "motd" + m.begin + "y\n" + m.end + "0\n",
         "banner" + m.begin, "y\n", "", 0, false},
        {"a status mark the script printed itself is not the last",
         m.begin + m.end + "9\n" + "more\n" + m.end + "0\n", m.begin, m.end + "9\nmore\n", "", 0,
         false},
        {"no start: nothing is the script's", "Welcome\n", "fish: Unknown command\n", "",
         "fish: Unknown command\n", std::nullopt, false},
        {"cut short: no status", m.begin + "partial", m.begin + "x\n", "partial", "x\n",
         std::nullopt, false},
        {"the watchdog's mark", m.begin + "so far", m.begin + "err\n\n" + m.timed_out + "\n",
         "so far", "err\n", std::nullopt, true},
        {"ssh's own failure", "", "Permission denied (publickey).\n", "",
         "Permission denied (publickey).\n", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const vc::Unframed u = vc::unframe(c.out, c.err, m);
        EXPECT_EQ(u.out, c.want_out) << c.name;
        EXPECT_EQ(u.err, c.want_err) << c.name;
        EXPECT_EQ(u.status, c.status) << c.name;
        EXPECT_EQ(u.timed_out, c.timed_out) << c.name;
    }
}

TEST(StartMarkFilter, DropsWhatComesBeforeTheMarkUnlessTyped) {
    const std::string mark(vc::kTerminalBeginMark);
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        int release_before = -1;  // index of the chunk before which the user typed
        std::string shown;
    };
    const Case cases[] = {
        {"chatter dropped",
         {"Welcome\r\n", "Last login\r\n" + mark + "motd\r\n$ "},
         -1,
         "motd\r\n$ "},
        {"mark split across reads", {"hi" + mark.substr(0, 3), mark.substr(3) + "$ "}, -1, "$ "},
        {"typed during the login: its echo stays",
         {"Welcome\r\n", "ls" + mark + "$ "},
         1,
         "Welcome\r\nls$ "},
        {"typed, mark split", {"ls" + mark.substr(0, 4), mark.substr(4) + "$ "}, 0, "ls$ "},
        {"no mark before the end: all is shown", {"fish: error\r\n"}, -1, "fish: error\r\n"},
        {"no mark in the first 64 KiB",
         {std::string(vc::StartMarkFilter::kMaxHeld + 1, 'z'), "$"},
         -1,
         std::string(vc::StartMarkFilter::kMaxHeld + 1, 'z') + "$"},
    };
    for (const auto& c : cases) {
        vc::StartMarkFilter f;
        std::string shown;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            if (c.release_before == static_cast<int>(i)) shown += f.release();
            shown += f.feed(c.chunks[i]);
        }
        shown += f.finish();
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}

// The terminal's start-up starts from any login shell: bash where it exists (here it does).
TEST(TerminalLoginLine, EveryShellReachesBash) {
    const std::string line = vc::terminal_login_line("echo started:$0; exit 3");
    for (const auto& shell : kShells) {
        const auto r = vc::test::run_local(shell_argv(shell[0], line));
        EXPECT_EQ(r.exit_code, 3) << shell[0] << ": " << r.err;
        EXPECT_EQ(r.out, std::string(vc::kTerminalBeginMark) + "started:/bin/bash\n") << shell[0];
        EXPECT_EQ(r.err, "") << shell[0];
    }
}

// ---------------------------------------------------------------------------------------------
// The time limit against the server.

bool process_gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

class TimeLimit : public ::testing::TestWithParam<SshUser> {
protected:
    static void SetUpTestSuite() { SshdFixture::get(); }
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vc-limit-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        fs::permissions(dir_, fs::perms::all);
        ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0666), 0);
        SshExecutor::set_time_limit(std::chrono::seconds(2));
    }
    void TearDown() override {
        SshExecutor::set_time_limit(SshExecutor::kTimeLimit);
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

// A command that waits without writing (a FIFO nobody opens) is ended on the server, and the
// call says why instead of waiting for ever.
TEST_P(TimeLimit, AWaitingCommandEndsOnTheServerAndTheCallSaysSo) {
    const std::string fifo = vc::shell_quote((dir_ / "fifo").string());
    const std::string pid_file = (dir_ / "pid").string();
    const std::string command =
        "head -c 1 " + fifo + " & echo $! > " + vc::shell_quote(pid_file) + "; wait";
    auto r = vc::test::run_async(
        SshExecutor::exec_command(SshdFixture::get().server(GetParam()), command, std::nullopt));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Remote command timed out after 2 s; it was ended on the server.");
    std::ifstream in(pid_file);
    pid_t pid = 0;
    ASSERT_TRUE(in >> pid);
    // The watchdog ends the group before the session closes; the kernel may take a moment to
    // tear the process down (a minute at most, for a loaded machine).
    for (int i = 0; i < 1200 && !process_gone(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(process_gone(pid)) << "remote head " << pid << " outlived its call";
}

// Within the limit nothing changes: the status and output are the command's. The limit here
// leaves the second of sleep far inside it, so a loaded machine's slow login cannot reach it.
TEST_P(TimeLimit, ACommandWithinTheLimitIsUntouched) {
    SshExecutor::set_time_limit(std::chrono::seconds(30));
    auto r = vc::test::run_async(SshExecutor::exec_command(
        SshdFixture::get().server(GetParam()), "sleep 1; echo done; exit 4", std::nullopt));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->stdout, "done\n");
    EXPECT_EQ(r->exit_code, 4);
}

// A server where the login line runs nothing (here: a base64 that decodes nothing, so sh gets
// an empty script and ends with status 0) must not pass for one where the command succeeded.
TEST(NothingRan, IsAnErrorNeverASuccess) {
    auto& sshd = SshdFixture::get();
    const std::string stub = sshd.stub_dir() + "/base64";
    sshd.add_stub("base64", "#!/bin/sh\ncat >/dev/null\nexit 0\n");
    const auto server = sshd.server(SshUser::Key);
    const std::string why = "The server's login shell did not run the command";
    auto exec = vc::test::run_async(SshExecutor::exec_command(server, "true", std::nullopt));
    auto upload = vc::test::run_async(SshExecutor::upload_file(server, "/tmp/vc-never", "data"));
    auto password = vc::test::run_async(SshExecutor::change_user_password(
        server, server.username, vc::SecretString("old-pw"), vc::SecretString("New-pw-1")));
    fs::remove(stub);
    ASSERT_FALSE(exec.ok());
    EXPECT_EQ(exec.error().message, why);
    ASSERT_FALSE(upload.ok());
    EXPECT_EQ(upload.error().message, "Upload failed: " + why);
    EXPECT_FALSE(fs::exists("/tmp/vc-never"));
    ASSERT_FALSE(password.ok());
    EXPECT_EQ(password.error().message, "Remote password update failed: " + why);
}

INSTANTIATE_TEST_SUITE_P(Accounts, TimeLimit,
                         ::testing::Values(SshUser::Key, SshUser::Fish, SshUser::Csh, SshUser::Ash),
                         [](const auto& p) { return SshdFixture::username(p.param); });

}  // namespace
