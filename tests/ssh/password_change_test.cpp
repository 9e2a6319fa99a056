// change_user_password against the loopback sshd, on throwaway accounts.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "ssh/exec.hpp"
#include "support/async.hpp"
#include "support/sshd_fixture.hpp"

namespace fs = std::filesystem;
using vc::SecretString;
using vc::ServerConfig;
using vc::SshExecutor;
using vc::test::SshdFixture;
using vc::test::SshUser;

namespace {

// Changes passwords over real SSH logins on accounts made for the test, then judges the outcome by
// logging in again or by reading the account's stored hash, not just by the returned message. The
// helpers note each account, rule file and saved server in users_, sudoers_ and stored_, and
// TearDown works through those lists, so a test stopped halfway by an ASSERT is still cleaned up.
// After that, anything left in XDG_RUNTIME_DIR fails the test. Two further tests need no account
// of their own: a table of inputs refused with an exact message, and a scan of the generated
// script's text.
class PasswordChange : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SshdFixture::get(); }
    void TearDown() override {
        for (const auto& u : users_) SshdFixture::delete_user(u);
        for (const auto& f : sudoers_) fs::remove(f);
        for (const auto& s : stored_) SshdFixture::forget_secrets(s);
        // Looked at after the three loops, so what they remove is not counted. ADD_FAILURE does
        // not stop the loop, so each leftover entry gets its own line.
        for (const auto& e : fs::directory_iterator(std::getenv("XDG_RUNTIME_DIR"))) {
            ADD_FAILURE() << "left behind: " << e.path();
        }
    }
    std::string new_user(const std::string& password) {
        users_.push_back(SshdFixture::create_user(password));
        // Returned by value: the caller's name stays valid when a later push_back moves the
        // vector's contents.
        return users_.back();
    }
    // The saved server for logging in as `user` with `password`.
    ServerConfig login_as(const std::string& user, const std::string& password) {
        auto s = SshdFixture::get().server(SshUser::Password);
        // Set before the password is stored, so that the record handed to store_password already
        // names the right login.
        s.username = user;
        SshdFixture::store_password(s, password);
        // Grows by one on each call, so can_login adds an entry for every login it tries and
        // TearDown may forget the same server more than once.
        stored_.push_back(s);
        return s;
    }
    // Whether `user` can log in with `password` (a fresh login each time).
    bool can_login(const std::string& user, const std::string& password) {
        auto r = vc::test::run_async(
            SshExecutor::exec_command(login_as(user, password), "whoami", std::nullopt));
        // The output must be the bare name and a newline, so a login that lands on another account
        // does not count. Trouble of any other kind also gives false, which is why the tests that
        // expect false for one password expect true for the other.
        return r.ok() && r->exit_code == 0 && r->stdout == user + "\n";
    }
    static vc::Result<std::string> change(const ServerConfig& s, const std::string& target,
                                          std::optional<std::string> current,
                                          const std::string& fresh) {
        // Stays empty when `current` is nullopt, which keeps "no current password given" apart
        // from an empty one.
        std::optional<SecretString> cur;
        if (current) cur = SecretString(*current);
        return vc::test::run_async(
            SshExecutor::change_user_password(s, target, std::move(cur), SecretString(fresh)));
    }
    std::vector<std::string> users_, sudoers_;
    std::vector<ServerConfig> stored_;
};

TEST_F(PasswordChange, AsRootWithChpasswd) {
    const std::string user = new_user("Old-pass-9x7");
    auto root = SshdFixture::get().server(SshUser::Root);
    // The quotes, the dollar sign and the backtick would change or break the command if the
    // password were ever pasted into shell text. The login below succeeds only if all of it
    // arrived unchanged.
    const std::string fresh = "  New pass 'with' $quotes` 4  ";  // blanks kept, only tested
    auto r = change(root, user, std::nullopt, fresh);
    // ASSERT and not EXPECT, because the next statement reads *r, which holds a value only on
    // success.
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r,
              "Password for user '" + user + "' was successfully changed on the remote server.");
    EXPECT_TRUE(can_login(user, fresh));
    EXPECT_FALSE(can_login(user, "Old-pass-9x7"));
}

TEST_F(PasswordChange, OwnAccountWithCurrentPasswordThroughPasswd) {
    // Not a sudoer: `sudo -S` fails, so passwd gets the current password and the new one.
    const std::string old_pw = "Cur-Pw-8f3kq1";
    const std::string user = new_user(old_pw);
    const std::string fresh = "Zq9-fresh-Lm2w";
    // The same password serves twice here: login_as saves it for the SSH login, and change passes
    // it on as the current password.
    auto r = change(login_as(user, old_pw), user, old_pw, fresh);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(can_login(user, fresh));
}

TEST_F(PasswordChange, WithoutCurrentPasswordPasswdRefusesAndSaysWhy) {
    const std::string old_pw = "Cur-Pw-2h7dd9";
    const std::string user = new_user(old_pw);
    auto r = change(login_as(user, old_pw), user, std::nullopt, "Zq9-other-Lm2w");
    ASSERT_FALSE(r.ok());
    const std::string& msg = r.error().message;
    EXPECT_TRUE(msg.starts_with("Remote password update failed: ")) << msg;
    // Being longer than the prefix means that some reason follows it.
    EXPECT_GT(msg.size(), std::string("Remote password update failed: ").size());
    EXPECT_NE(msg.back(), '\n');  // trimmed
    // The refused change must leave the account as it was.
    EXPECT_TRUE(can_login(user, old_pw));
}

TEST_F(PasswordChange, PasswordlessSudoChangesAnotherAccount) {
    // Skips before any account or file has been made.
    if (!fs::is_directory("/etc/sudoers.d")) GTEST_SKIP() << "no /etc/sudoers.d";
    const std::string admin_pw = "Adm-Pw-5t6y7u";
    const std::string admin = new_user(admin_pw);
    const std::string target = new_user("Tgt-Pw-1q2w3e");
    const std::string rule = "/etc/sudoers.d/" + admin;
    {
        // The block closes the stream, so the rule is fully written before its mode changes and
        // sudo reads it.
        std::ofstream f(rule);
        f << admin << " ALL=(ALL) NOPASSWD: ALL\n";
    }
    // 0440 is the usual mode for sudo's rule files, which sudo ignores if others can write to
    // them.
    fs::permissions(rule, fs::perms(0440));
    sudoers_.push_back(rule);
    // No current password is passed: the NOPASSWD rule lets the admin's sudo run without one.
    auto r = change(login_as(admin, admin_pw), target, std::nullopt, "Via-sudo-Pw-77");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(can_login(target, "Via-sudo-Pw-77"));
}

TEST_F(PasswordChange, SudoWithTheCurrentPasswordCostsOneAttemptWhenItIsWrong) {
    if (!fs::is_directory("/etc/sudoers.d")) GTEST_SKIP() << "no /etc/sudoers.d";
    const std::string admin_pw = "Adm-Pw-9k8j7h";
    const std::string admin = new_user(admin_pw);
    const std::string log = "/tmp/" + admin + ".sudo.log";
    // sudo's own record of each run: how many wrong passwords it was given, and what it ran.
    const std::string rule = "/etc/sudoers.d/" + admin;
    {
        std::ofstream f(rule);
        // Unlike the rule in the test above, this one has no NOPASSWD, so sudo asks for the
        // admin's password. The Defaults apply to this admin alone, and lecture=never keeps sudo's
        // first-use notice out of the output.
        f << "Defaults:" << admin << " logfile=" << log << ", lecture=never\n"
          << admin << " ALL=(ALL) ALL\n";
    }
    fs::permissions(rule, fs::perms(0440));
    sudoers_.push_back(rule);
    struct Case {
        std::string current;
        bool changes;
        std::string attempts;  // what the log says about wrong passwords
    };
    const std::vector<Case> cases = {
        {"Wrong-Cur-0x0x", false, "1 incorrect password attempt ;"},
        {admin_pw, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        // sudo appends to its log, so it is removed first and the text read below belongs to this
        // case only.
        fs::remove(log);
        // A new target for each case, so that one case's change cannot affect the logins tried in
        // the next.
        const std::string target = new_user("Tgt-Pw-4r5t6y");
        const std::string fresh = "Never-Guessed-Pw-" + target;
        auto r = change(login_as(admin, admin_pw), target, c.current, fresh);
        // The message picks the side of the result that exists: *r on success, error() on failure.
        EXPECT_EQ(r.ok(), c.changes) << (r.ok() ? *r : r.error().message);
        // Exactly one of the two passwords may work. For the wrong current password that is the
        // old one, for admin_pw the new one.
        EXPECT_EQ(can_login(target, fresh), c.changes);
        EXPECT_EQ(can_login(target, "Tgt-Pw-4r5t6y"), !c.changes);
        std::ifstream in(log);
        const std::string logged((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
        // sudo uses the plural from two wrong tries on. The expected "1 incorrect password attempt
        // ;" does not match it, since a blank and not an "s" follows "attempt".
        EXPECT_EQ(logged.find("incorrect password attempts"), std::string::npos) << logged;
        // Empty for the right password, where there is no error() to read.
        if (!c.attempts.empty()) {
            EXPECT_NE(logged.find(c.attempts), std::string::npos) << logged;
            EXPECT_NE(r.error().message.find("incorrect password attempt"), std::string::npos)
                << r.error().message;
        }
        // sudo logs the command with its arguments, so the new password would show here if it were
        // passed as one.
        EXPECT_EQ(logged.find(fresh), std::string::npos) << logged;
    }
    // TearDown does not know about the log. The loop above uses only EXPECT, so a failing check
    // still lets control get here.
    fs::remove(log);
}

// The hash field of the account's /etc/shadow line.
std::string shadow_hash(const std::string& user) {
    std::ifstream in("/etc/shadow");
    for (std::string line; std::getline(in, line);) {
        // The colon ends the name, so "bob" does not match the line of "bobby".
        if (line.starts_with(user + ":")) {
            const auto from = user.size() + 1;
            // For user "bob" and the line "bob:abc:1", from is 4, the next colon is at 7, and the
            // 3 characters "abc" are returned.
            return line.substr(from, line.find(':', from) - from);
        }
    }
    // Also the result when the file cannot be read. The caller then sees the same text before and
    // after, and its EXPECT_NE fails instead of passing by accident.
    return "<no such user>";
}

TEST_F(PasswordChange, DirectoryStyleAccountNamesAreChangedAsTheyAre) {
    auto root = SshdFixture::get().server(SshUser::Root);
    struct Form {
        std::string prefix, suffix;
        bool ssh_accepts;  // ssh itself refuses quote and substitution characters in a login
    };
    // What directory services hand out, and a name only quoting keeps in one piece.
    const std::vector<Form> forms = {
        {"VCT\\", "", true}, {"", "@realm.test", true}, {"", "'$(id)`x`", false}};
    for (const auto& f : forms) {
        // Calls the fixture directly because new_user takes no prefix or suffix, but still records
        // the name for TearDown.
        users_.push_back(SshdFixture::create_user("Old-Dir-Pw-1", f.prefix, f.suffix));
        const std::string user = users_.back();
        SCOPED_TRACE(user);
        const std::string before = shadow_hash(user);
        auto r = change(root, user, std::nullopt, "New-Dir-Pw-2");
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(*r,
                  "Password for user '" + user + "' was successfully changed on the remote server.");
        // The hash shows the change even for the name that ssh does not accept, where no login can
        // be tried.
        EXPECT_NE(shadow_hash(user), before);
        if (f.ssh_accepts) {
            EXPECT_TRUE(can_login(user, "New-Dir-Pw-2"));
        }
    }
}

TEST_F(PasswordChange, RefusalsStartNoSsh) {
    auto s = SshdFixture::get().server(SshUser::Password);
    SshdFixture::store_password(s, SshdFixture::get().password());  // an askpass would be made
    stored_.push_back(s);
    struct Case {
        std::string target;
        std::optional<std::string> current;
        std::string fresh;
        std::string error;
    };
    // The explicit length 5 keeps the NUL and the "x" after it; as a plain C string the value
    // would end at "nul" and have nothing to refuse. Two targets hold UTF-8 pairs, a no-break
    // space (U+00A0) and a control character (U+009B), which a test for ASCII alone would let
    // through. A colon separates the fields of account files and of chpasswd's input, and a
    // leading dash reads as an option.
    const std::vector<Case> cases = {
        {"vctest_pw", std::nullopt, " \t ", "New password cannot be empty."},
        {";", std::nullopt, " \t ", "New password cannot be empty."},  // checked first
        {"vctest_pw", std::nullopt, "two\nlines",
         "New password cannot contain line breaks or NUL characters."},
        {"vctest_pw", std::nullopt, std::string("nul\0x", 5),
         "New password cannot contain line breaks or NUL characters."},
        {"vctest_pw", std::string("a\rb"), "Fine-Pw-1",
         "Current password cannot contain line breaks or NUL characters."},
        {"vctest pw", std::nullopt, "Fine-Pw-1", "Invalid target username."},
        {"vctest\tpw", std::nullopt, "Fine-Pw-1", "Invalid target username."},
        {"vctest\xc2\xa0pw", std::nullopt, "Fine-Pw-1", "Invalid target username."},
        {"vctest\x01pw", std::nullopt, "Fine-Pw-1", "Invalid target username."},
        {"vctest\xc2\x9bpw", std::nullopt, "Fine-Pw-1", "Invalid target username."},
        {"vctest:pw", std::nullopt, "Fine-Pw-1", "Invalid target username."},
        {"-vctest_pw", std::nullopt, "Fine-Pw-1", "Invalid target username."},
        {"", std::nullopt, "Fine-Pw-1", "Invalid target username."},
    };
    for (const auto& c : cases) {
        auto r = change(s, c.target, c.current, c.fresh);
        ASSERT_FALSE(r.ok()) << c.target;
        EXPECT_EQ(r.error().message, c.error) << c.target;
    }
}

TEST(PasswordChangeScript, PasswordsOnlyEverReachPrintf) {
    const std::string script = SshExecutor::password_change_script("alice");
    EXPECT_TRUE(script.ends_with("fi\n'"));
    // Inside the outer single quotes only the '\'' form may appear.
    std::string body = script.substr(7, script.size() - 8);
    for (auto p = body.find("'\\''"); p != std::string::npos; p = body.find("'\\''", p)) {
        // p stays where it is, since the text after the erased four characters moves up to it; a
        // second escape right behind the first is found as well.
        body.erase(p, 4);
    }
    EXPECT_EQ(body.find('\''), std::string::npos);
    // Every use of a password variable is an argument of the printf builtin: find the start of
    // the simple command each use belongs to.
    for (const std::string var : {"\"$NEW_PWD\"", "\"$CURR_PWD\""}) {
        for (auto pos = body.find(var); pos != std::string::npos; pos = body.find(var, pos + 1)) {
            // On the first line rfind gives npos, and adding 1 wraps it to 0, the start of the
            // body.
            const auto line_start = body.rfind('\n', pos) + 1;
            std::string before = body.substr(line_start, pos - line_start);
            // Each separator in turn cuts away everything up to its last occurrence. For instance,
            // `if [ -n x ] && printf '%s' ` loses all up to `&&`, and skipping the blank leaves
            // `printf '%s' `.
            for (const std::string sep : {"|", "$(", "&&", "(", "then", "if"}) {
                const auto p = before.rfind(sep);
                if (p != std::string::npos) before = before.substr(p + sep.size());
            }
            const auto word = before.find_first_not_of(' ');
            // Nothing but blanks before the variable would mean that the password itself is run as
            // a command.
            ASSERT_NE(word, std::string::npos) << body.substr(line_start, pos - line_start);
            // printf and [ are shell builtins: nothing of theirs shows up in a process list.
            const std::string cmd = before.substr(word);
            EXPECT_TRUE(cmd.starts_with("printf ") || cmd.starts_with("[ "))
                << "password given to: " << cmd;
        }
    }
}

}  // namespace
