// exec_command and upload_file against the loopback sshd.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>

#include "secrets/vault.hpp"
#include "ssh/exec.hpp"
#include "ssh/quote.hpp"
#include "support/async.hpp"
#include "support/sshd_fixture.hpp"

namespace fs = std::filesystem;
using vc::ServerConfig;
using vc::SshExecResult;
using vc::SshExecutor;
using vc::test::SshdFixture;
using vc::test::SshUser;

namespace {

// Runs real commands through the system's ssh against the sshd that the fixture provides. All
// tests share that server, its accounts and its log, so each has to remove what it creates and
// tell its own log lines from earlier ones.
class ExecRemote : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SshdFixture::get(); }
    void TearDown() override {
        // Secrets are stored outside the fixture object and would still be there for the next
        // test, where an account is expected to have none.
        for (auto& s : stored_) SshdFixture::forget_secrets(s);
        // No askpass script or socket outlives its command.
        const fs::path run = std::getenv("XDG_RUNTIME_DIR");
        // This runs after every test, and whatever is found in the runtime directory counts as a
        // failure. XDG_RUNTIME_DIR therefore has to be set, and nothing else may put files there
        // during the run.
        for (const auto& e : fs::directory_iterator(run)) {
            ADD_FAILURE() << "left behind: " << e.path();
        }
    }
    SshdFixture& fx() { return SshdFixture::get(); }
    ServerConfig with_password(std::string_view pw) {
        auto s = fx().server(SshUser::Password);
        SshdFixture::store_password(s, pw);
        // TearDown forgets the secrets of the servers in this list. A test that stores a secret
        // without this helper has to add the server itself.
        stored_.push_back(s);
        return s;
    }
    static SshExecResult run(const ServerConfig& s, const std::string& cmd,
                             std::optional<std::string> cwd = std::nullopt) {
        auto r = vc::test::run_async(SshExecutor::exec_command(s, cmd, std::move(cwd)));
        // Success here means that the command ran; its exit code may still be non-zero and is left
        // to the caller. After an error the failure is recorded and an empty result returned, so
        // the test continues.
        EXPECT_TRUE(r.ok()) << r.error().message;
        return r.ok() ? r.value() : SshExecResult{};
    }
    // The error of a call that must fail.
    static std::string failure(const ServerConfig& s, const std::string& cmd,
                               std::optional<std::string> cwd = std::nullopt) {
        auto r = vc::test::run_async(SshExecutor::exec_command(s, cmd, std::move(cwd)));
        // The streamed text is evaluated only when the expectation fails, which is when r does
        // hold a result; r->stdout is not touched on an error.
        EXPECT_FALSE(r.ok()) << cmd << ": " << r->stdout;
        return r.ok() ? std::string() : r.error().message;
    }
    // The error of a command whose runner never started ("" when it answered a result).
    static std::string refusal(const ServerConfig& s, const std::string& cmd) {
        auto r = vc::test::run_async(SshExecutor::exec_command(s, cmd, std::nullopt));
        EXPECT_FALSE(r.ok()) << "exit code " << r.value().exit_code;
        return r.ok() ? std::string() : r.error().message;
    }
    std::vector<ServerConfig> stored_;
};

TEST_F(ExecRemote, PasswordLoginThroughAskpass) {
    auto r = run(with_password(fx().password()), "whoami");
    EXPECT_EQ(r.exit_code, 0) << r.stderr;
    EXPECT_EQ(r.stdout, "vctest_pw\n");
    // The test asked for no directory. This value comes from the marker that the wrapper prints
    // after the command, and the marker itself must not show up in stdout above.
    EXPECT_EQ(r.cwd, "/home/vctest_pw");
}

TEST_F(ExecRemote, WrongOrEmptyPasswordIsRefusedBySsh) {
    // Nothing ran, so there is no exit code to answer: the error is ssh's reason.
    for (const std::string pw : {"wrong password", ""}) {
        const std::string e = refusal(with_password(pw), "whoami");
        // The prefix is checked at the start and ssh's reason anywhere after it, because the text
        // between them is left open.
        EXPECT_TRUE(e.starts_with("SSH connection failed: ")) << e;
        EXPECT_NE(e.find("Permission denied"), std::string::npos) << e;
    }
}

std::size_t count_of(std::string_view text, std::string_view word) {
    std::size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count as well: "aa"
    // is found twice in "aaa", at 0 and at 1.
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// A wrong saved password is tried once per connection, by the password method alone: sshd logs
// one failure for each call, whatever the call is.
TEST_F(ExecRemote, AWrongSavedPasswordCostsOneFailedLoginPerConnection) {
    const auto server = with_password("not the password");
    const std::string user = SshdFixture::username(SshUser::Password);
    // The log also holds the lines of earlier tests. Only what is appended after this position
    // belongs to the three calls below.
    const std::size_t start = fx().log_text().size();
    (void)vc::test::run_async(SshExecutor::exec_command(server, "true", std::nullopt));
    (void)vc::test::run_async(SshExecutor::upload_file(server, "/tmp/vc-never-written", "x"));
    (void)vc::test::run_async(SshExecutor::probe_server(server));
    // One connection each for exec_command, upload_file and probe_server.
    constexpr std::size_t kCalls = 3;
    // Each connection ends with this line; the log is complete once all three are in.
    const std::string closed = "Connection closed by authenticating user " + user;
    std::string log;
    // sshd may write its last line after the client has already returned, so the log is polled:
    // 1000 rounds of 10 ms, about ten seconds at most.
    for (int i = 0; i < 1000; ++i) {
        log = fx().log_text().substr(start);
        if (count_of(log, closed) >= kCalls) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The loop stops at three or more closings, while this demands exactly three, so a call that
    // connected a second time is noticed.
    EXPECT_EQ(count_of(log, closed), kCalls) << log;
    // Three failures over three connections means one attempt each. The two checks after it make
    // sure that no key and no keyboard-interactive attempt was made in between.
    EXPECT_EQ(count_of(log, "Failed password for " + user), kCalls) << log;
    EXPECT_EQ(count_of(log, "Failed publickey"), 0u) << log;
    EXPECT_EQ(count_of(log, "keyboard-interactive"), 0u) << log;
}

// An expired password (chage -d 0): sshd lets the login through only to run its notice. Every
// call says that the password has expired, in the words of its action, and nothing ran.
TEST_F(ExecRemote, AnExpiredPasswordIsNamedByEveryCall) {
    auto server = fx().server(SshUser::ExpiredPassword);
    // The stored password is the right one. The login has to fail because of its age, not because
    // of a wrong secret.
    SshdFixture::store_password(server, fx().password());
    stored_.push_back(server);
    const std::string expired = "Password expired: the password of " + server.username +
                                " on 127.0.0.1:" + std::to_string(server.port) +
                                " has expired and must be changed on the server.";
    const auto exec = vc::test::run_async(SshExecutor::exec_command(server, "true", std::nullopt));
    const auto probe = vc::test::run_async(SshExecutor::probe_server(server));
    // The process id keeps two runs of the suite on one machine from using the same file name.
    const std::string target = "/tmp/vc-expired-upload-" + std::to_string(::getpid());
    const auto upload = vc::test::run_async(SshExecutor::upload_file(server, target, "data"));
    const auto change = vc::test::run_async(SshExecutor::change_user_password(
        server, server.username, vc::SecretString(fx().password()), vc::SecretString("N3w-pw!")));
    struct Case {
        const char* call;
        bool failed;
        std::string message;
        std::string lead;
    };
    // The lead is what the call puts in front of the shared sentence: nothing for exec_command and
    // probe_server, the name of the action for the other two. error() is read only for calls that
    // failed, since the others have none.
    const Case cases[] = {
        {"exec_command", !exec.ok(), exec.ok() ? "" : exec.error().message, ""},
        {"probe_server", !probe.ok(), probe.ok() ? "" : probe.error().message, ""},
        {"upload_file", !upload.ok(), upload.ok() ? "" : upload.error().message, "Upload failed: "},
        {"change_user_password", !change.ok(), change.ok() ? "" : change.error().message,
         "Remote password update failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        ASSERT_TRUE(c.failed);
        // rfind with position 0 tests for a prefix, so the message may go on after this sentence.
        // The check below makes sure that the password is not quoted in it.
        EXPECT_EQ(c.message.rfind(c.lead + expired, 0), 0u) << c.message;
        EXPECT_EQ(c.message.find(fx().password()), std::string::npos);
    }
    // The sshd runs on this machine, so a file written through it would be visible here directly.
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(ExecRemote, PassphraseKeyAndPlainKeyInBatchMode) {
    auto pp = fx().server(SshUser::PassphraseKey);
    SshdFixture::store_passphrase(pp, fx().passphrase());
    stored_.push_back(pp);
    auto r = run(pp, "whoami");
    EXPECT_EQ(r.exit_code, 0) << r.stderr;
    EXPECT_EQ(r.stdout, "vctest_pp\n");

    // Nothing is stored for this account, so ssh runs in BatchMode and has to log in with the key
    // file alone.
    auto key = run(fx().server(SshUser::Key), "whoami");
    EXPECT_EQ(key.exit_code, 0) << key.stderr;
    EXPECT_EQ(key.stdout, "vctest_key\n");

    // A password account with nothing stored: BatchMode, so ssh gives up at once.
    const std::string none = refusal(fx().server(SshUser::Password), "whoami");
    EXPECT_NE(none.find("Permission denied"), std::string::npos) << none;
}

TEST_F(ExecRemote, PassphraseKeyLogsInWhenAPasswordIsStoredToo) {
    // The account takes only its key; the stored password (say, for sudo) must not be what
    // ssh is given to decrypt the key.
    auto pp = fx().server(SshUser::PassphraseKey);
    // With both secrets stored, the prompt decides which one ssh gets. Were the password given for
    // the key, the key could not be decrypted and the login would fail.
    SshdFixture::store_password(pp, "a-password-that-is-not-the-passphrase");
    SshdFixture::store_passphrase(pp, fx().passphrase());
    stored_.push_back(pp);
    auto r = run(pp, "whoami");
    EXPECT_EQ(r.exit_code, 0) << r.stderr;
    EXPECT_EQ(r.stdout, "vctest_pp\n");
}

TEST_F(ExecRemote, WorkingDirectories) {
    auto s = fx().server(SshUser::Key);
    auto home = run(s, "pwd");
    EXPECT_EQ(home.stdout, "/home/vctest_key\n");
    EXPECT_EQ(home.cwd, "/home/vctest_key");

    // The cd inside the command changes the directory that is reported back, so a caller can
    // continue from there. stdout is empty because the marker has been cut off.
    auto moved = run(s, "cd /usr/share", std::string("/tmp"));
    EXPECT_EQ(moved.exit_code, 0);
    EXPECT_EQ(moved.stdout, "");
    EXPECT_EQ(moved.cwd, "/usr/share");

    auto tilde = run(s, "pwd", std::string("~"));
    EXPECT_EQ(tilde.cwd, "/home/vctest_key");

    // A requested directory that cannot be entered runs nothing, and the call fails with the
    // directory's reason, alike whatever the login shell: cd's complaint, which names the
    // shell and its line, is no part of any answer.
    const std::string sub = "vc_cwd_closed_" + std::to_string(::getpid());
    // Mode 0 shuts out even the owner, which gives "Permission denied", and the plain file beside
    // it gives "Not a directory". Both lie in the home directory of the Key account.
    ASSERT_EQ(run(s, "mkdir -m 0 " + sub + " && touch " + sub + ".file").exit_code, 0);
    const struct {
        std::string dir;
        const char* reason;
    } cases[] = {
        {"/nonexistent/dir", "No such file or directory"},
        {"~/" + sub + ".file", "Not a directory"},
        {"/home/vctest_key/" + sub, "Permission denied"},
    };
    // The same texts are expected from accounts with different login shells, so the refusal must
    // not depend on the shell that reads the command line.
    for (SshUser user : {SshUser::Key, SshUser::Dash, SshUser::Fish, SshUser::Ash}) {
        auto account = fx().server(user);
        for (const auto& c : cases) {
            // The two prepared entries exist only in the Key account's home. That account runs all
            // three rows and the other three accounts just "/nonexistent/dir", six checks in all.
            if (user != SshUser::Key && c.dir.find(sub) != std::string::npos) continue;
            // The command would create this file, so its absence shows that the command did not
            // run after the directory was refused.
            const std::string marker = "/tmp/vc_cwd_ran_" + std::to_string(::getpid());
            EXPECT_EQ(failure(account, "touch " + marker, c.dir),
                      "Cannot enter the working directory " + c.dir + ": " + c.reason)
                << account.username;
            EXPECT_FALSE(fs::exists(marker)) << account.username << ", " << c.dir;
        }
    }
    run(s, "rmdir " + sub + "; rm " + sub + ".file");
}

TEST_F(ExecRemote, DirectoriesThatCdWouldReadAsSomethingElse) {
    auto s = fx().server(SshUser::Key);
    const std::string sub = "vc_cwd_" + std::to_string(::getpid());
    // "./-" and "--" make mkdir take the dash as a name. A bare "-" handed to cd later would mean
    // the previous directory.
    auto mk = run(s, "mkdir -p -- ./- " + sub + "/inner");
    ASSERT_EQ(mk.exit_code, 0) << mk.stderr;
    const struct {
        std::string requested;
        std::string entered;
    } cases[] = {
        {"-", "/home/vctest_key/-"},  // the directory named "-", not the previous one
        {"~/" + sub, "/home/vctest_key/" + sub},
        {"~/" + sub + "/inner", "/home/vctest_key/" + sub + "/inner"},
        {"~/", "/home/vctest_key"},
    };
    for (const auto& c : cases) {
        auto r = run(s, "pwd", c.requested);
        EXPECT_EQ(r.exit_code, 0) << c.requested << ": " << r.stderr;
        EXPECT_EQ(r.stdout, c.entered + "\n") << c.requested;
        EXPECT_EQ(r.cwd, c.entered) << c.requested;
    }
    // Only a leading "~/" is the home directory; the rest of the name stays literal.
    EXPECT_EQ(failure(s, "pwd", "~/" + sub + "/$(id)"),
              "Cannot enter the working directory ~/" + sub + "/$(id): No such file or directory");
    // rmdir removes empty directories only, so "inner" has to come before its parent in the list.
    run(s, "rmdir -- ./- " + sub + "/inner " + sub);
}

TEST_F(ExecRemote, ColourAliasesKeepTheArgumentsOfLaterLines) {
    auto s = fx().server(SshUser::Key);
    const std::string dir = "/tmp/vc_alias_" + std::to_string(::getpid());
    fs::create_directories(dir + "/sub");
    std::ofstream(dir + "/only-here.txt") << "alpha\nbeta\n";
    // The test creates the directory, but the login account reads it. The mode is set explicitly
    // so that a strict umask cannot shut that account out.
    fs::permissions(dir, fs::perms(0755));

    // The aliases apply from the second line on, as in a shell reading a script.
    auto listed = run(s, "true\nls " + vc::shell_quote(dir));
    EXPECT_EQ(listed.exit_code, 0) << listed.stderr;
    EXPECT_NE(listed.stdout.find("only-here.txt"), std::string::npos) << listed.stdout;
    // ESC followed by "[" begins a colour sequence. The "sub" directory is there so that ls has an
    // entry to colour.
    EXPECT_NE(listed.stdout.find("\x1b["), std::string::npos) << "directory not coloured";

    auto missing = run(s, "true\nls " + vc::shell_quote(dir + "/none"));
    EXPECT_NE(missing.exit_code, 0);
    EXPECT_NE(missing.stderr.find("No such file"), std::string::npos) << missing.stderr;

    auto found = run(s, "true\ngrep beta " + vc::shell_quote(dir + "/only-here.txt"));
    EXPECT_EQ(found.exit_code, 0);
    EXPECT_NE(found.stdout.find("beta"), std::string::npos);
    EXPECT_NE(found.stdout.find("\x1b["), std::string::npos) << "match not coloured";
    auto unreadable = run(s, "true\ngrep beta " + vc::shell_quote(dir + "/none"));
    EXPECT_NE(unreadable.stderr.find("No such file"), std::string::npos) << unreadable.stderr;
    fs::remove_all(dir);
}

TEST_F(ExecRemote, NulInTheCommandOrDirectoryIsRefusedBeforeSshStarts) {
    // A closed port: had ssh started, the answer would be a record, not an error.
    auto s = fx().server(SshUser::Key);
    s.port = 1;
    // The length is given because a constructor that takes a plain C string would stop at the NUL
    // and yield just "a".
    const std::string nul("a\0b", 3);
    // The second row shows that the NUL check comes before the local answer to "clear": the word
    // with a NUL behind it is refused, not answered.
    const struct {
        std::string command;
        std::optional<std::string> cwd;
        const char* error;
    } cases[] = {
        {"echo " + nul, std::nullopt, "Command contains a NUL character"},
        {"clear" + std::string(1, '\0'), std::nullopt, "Command contains a NUL character"},
        {"pwd", "/tmp/" + nul, "Working directory contains a NUL character"},
    };
    for (const auto& c : cases) {
        auto r = vc::test::run_async(SshExecutor::exec_command(s, c.command, c.cwd));
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error().message, c.error);
    }
    auto up = vc::test::run_async(SshExecutor::upload_file(s, "/tmp/" + nul, "x"));
    ASSERT_FALSE(up.ok());
    EXPECT_EQ(up.error().message, "Remote path contains a NUL character");
}

TEST_F(ExecRemote, OutputPastTheCapFailsTheCommand) {
    auto s = fx().server(SshUser::Key);
    // 64 x 1024 x 1024 is 67108864, so the first command goes over by a single byte. The second
    // writes 40000000 bytes to each stream; either amount alone would fit, but together they make
    // 80000000.
    const std::string limit_error =
        "Remote output exceeds 64 MiB (67108864 bytes); the command was stopped.";
    // Standard output and standard error count together.
    for (const char* command : {"yes | head -c 67108865",
                                "yes | head -c 40000000; "
                                "yes | head -c 40000000 >&2"}) {
        auto r = vc::test::run_async(SshExecutor::exec_command(s, command, std::nullopt));
        ASSERT_FALSE(r.ok()) << command;
        EXPECT_EQ(r.error().message, limit_error);
    }
}

TEST_F(ExecRemote, HostileDirectoryNamesReachCdLiterally) {
    auto s = fx().server(SshUser::Key);
    const std::string marker = "/tmp/vc_exec_marker_" + std::to_string(::getpid());
    // Blanks, both kinds of quotes, a variable and a command substitution in one name. pwd has to
    // print the same characters back, which shows that the shell changed none of them.
    const std::string odd = "/tmp/vc exec 'q' \"d\" $HOME `id` -" + std::to_string(::getpid());
    auto mk = run(s, "mkdir -p -- " + vc::shell_quote(odd));
    ASSERT_EQ(mk.exit_code, 0) << mk.stderr;
    auto in = run(s, "pwd", odd);
    EXPECT_EQ(in.exit_code, 0) << in.stderr;
    EXPECT_EQ(in.stdout, odd + "\n");
    EXPECT_EQ(in.cwd, odd);
    fs::remove(odd);

    // The first three would create the marker file if a shell ran any part of them. "-P" is an
    // option of cd unless "--" comes before it. No directories of these names exist, so the
    // expected answer is the plain "No such file or directory".
    for (const std::string& hostile : std::vector<std::string>{
             "$(touch " + marker + ")", "`touch " + marker + "`", "x; touch " + marker, "-P"}) {
        EXPECT_EQ(failure(s, "true", hostile),
                  "Cannot enter the working directory " + hostile + ": No such file or directory");
    }
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ExecRemote, ExitStatusMarkerAndOutputRules) {
    auto s = fx().server(SshUser::Key);
    // "exit 3" ends the shell before the wrapper's tail can print the marker. The output is then
    // kept whole and cwd falls back to the directory that was asked for.
    auto quit = run(s, "echo partial; exit 3", std::string("/tmp"));
    EXPECT_EQ(quit.exit_code, 3);
    EXPECT_EQ(quit.stdout, "partial\n");  // no marker: whole, and the requested directory
    EXPECT_EQ(quit.cwd, "/tmp");

    // The command prints a marker of its own, then a line feed, and ends in false. The wrapper's
    // marker comes after it, so cutting at the last one keeps the printed text and reports the
    // real directory, with exit code 1.
    auto fake = run(s, "echo -n '___VC_CWD___:/fake'; echo; false");
    EXPECT_EQ(fake.exit_code, 1);
    EXPECT_EQ(fake.stdout, "___VC_CWD___:/fake\n");  // only the last marker is cut
    EXPECT_EQ(fake.cwd, "/home/vctest_key");

    // Byte 0xFF cannot occur in UTF-8, and E2 82 is the start of a three-byte character that is
    // never finished. Each becomes one U+FFFD, written EF BF BD below, and so does the lone C0 on
    // stderr.
    auto bad = run(s, "printf 'a\\377b\\xe2\\x82\\n'; printf '\\300' >&2");
    // The literal is split before "b" because b is a hex digit and would otherwise be read as part
    // of the \xBD escape.
    EXPECT_EQ(bad.stdout,
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\n");
    EXPECT_EQ(bad.stderr, "\xEF\xBF\xBD");

    auto capital = run(s, "Clear");  // only the exact word is answered locally
    // The word goes to the remote shell, which knows no such command and answers with its usual
    // status 127.
    EXPECT_EQ(capital.exit_code, 127);

    // Both streams carry far more than a pipe holds, so they have to be drained side by side;
    // waiting for the end of one would stall on the other. The total of 5000000 bytes stays below
    // the output cap.
    auto big = run(s, "head -c 3000000 /dev/zero | tr '\\0' x; head -c 2000000 /dev/zero >&2");
    EXPECT_EQ(big.stdout.size(), 3000000u);
    EXPECT_EQ(big.stderr.size(), 2000000u);
}

TEST_F(ExecRemote, UnreachableServerIsAnErrorNotARecord) {
    auto s = fx().server(SshUser::Key);
    s.port = 1;  // nothing listens on 127.0.0.1:1
    EXPECT_EQ(refusal(s, "true"),
              "SSH connection failed: ssh: connect to host 127.0.0.1 port 1: Connection refused");
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    // The stream is copied in binary, with NUL bytes intact. A file that cannot be opened yields
    // an empty string, not an error.
    ss << f.rdbuf();
    return ss.str();
}

TEST_F(ExecRemote, UploadIsByteExact) {
    auto s = with_password(fx().password());
    // The blank and the quotes in the name check that the remote path is quoted for the shell.
    const std::string path = "/tmp/vc upload 'it' " + std::to_string(::getpid());
    std::string data(5 * 1024 * 1024, '\0');
    // The fixed seed gives the same 5 MiB in each run, so a mismatch can be repeated. The cast
    // keeps the low eight bits, which brings in NUL, line feeds and bytes above 127.
    std::mt19937 rng(42);
    for (auto& c : data) c = static_cast<char>(rng());
    auto up = vc::test::run_async(SshExecutor::upload_file(s, path, data));
    ASSERT_TRUE(up.ok()) << up.error().message;
    EXPECT_EQ(slurp(path), data);

    // The same path still holds the 5 MiB from above. An empty upload has to cut the file down to
    // zero bytes, not leave it as it was.
    auto empty = vc::test::run_async(SshExecutor::upload_file(s, path, ""));
    ASSERT_TRUE(empty.ok()) << empty.error().message;
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
    fs::remove(path);

    auto missing =
        vc::test::run_async(SshExecutor::upload_file(s, "/nonexistent/dir/file", "data"));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().message.starts_with("Upload failed: ")) << missing.error().message;
    EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos);
}

TEST_F(ExecRemote, UploadToAnUnreachableServerSendsNothingAndSaysWhy) {
    auto s = fx().server(SshUser::Key);
    s.port = 1;
    // More than a pipe holds: none of it is written, since the command never started.
    auto r = vc::test::run_async(
        SshExecutor::upload_file(s, "/tmp/never", std::string(4 * 1024 * 1024, 'z')));
    ASSERT_FALSE(r.ok());
    // The answer must be ssh's own reason for failing, not a complaint about the pipe that the 4
    // MiB could not be written to.
    EXPECT_EQ(r.error().message,
              "Upload failed: ssh: connect to host 127.0.0.1 port 1: Connection refused");
    EXPECT_FALSE(fs::exists("/tmp/never"));
}

TEST_F(ExecRemote, ManyCommandsAtOnceOnFourThreads) {
    auto s = with_password(fx().password());
    // Atomic because the coroutines may finish their checks on any of the four threads at the same
    // moment.
    std::atomic<int> good{0};
    boost::asio::io_context io;
    // 16 coroutines x 3 sequential commands each, on one context run by four threads.
    for (int c = 0; c < 16; ++c) {
        boost::asio::co_spawn(
            io,
            [s, c, &good]() -> boost::asio::awaitable<void> {
                // s and c are captured by value, as c changes with the loop that starts the
                // coroutines. good is taken by reference and stays valid, since all threads are
                // joined before the test returns.
                for (int i = 0; i < 3; ++i) {
                    // No two commands share a word: c * 10 + i runs from 0 to 152, and i stays
                    // below 10. Output that reached the wrong caller would therefore fail the
                    // comparison.
                    const std::string word = std::to_string(c * 10 + i);
                    auto r = co_await SshExecutor::exec_command(s, "echo " + word, std::nullopt);
                    if (r.ok() && r->exit_code == 0 && r->stdout == word + "\n") ++good;
                }
            },
            boost::asio::detached);
    }
    std::vector<std::thread> threads;
    // The coroutines are spawned before the threads start because run() returns as soon as the
    // context has no work. For the same reason the joins below wait until all commands are done.
    for (int t = 0; t < 4; ++t) threads.emplace_back([&io] { io.run(); });
    for (auto& t : threads) t.join();
    // 16 coroutines with 3 commands each make 48, so a single wrong or failed answer is enough to
    // fail the test.
    EXPECT_EQ(good.load(), 48);
}

}  // namespace
