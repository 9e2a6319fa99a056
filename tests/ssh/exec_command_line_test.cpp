// The ssh command line, the secret lookup and the probe parser, without a server.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "secrets/vault.hpp"
#include "ssh/exec.hpp"
#include "ssh/host_address.hpp"
#include "ssh/pty.hpp"
#include "ssh/host_key_policy.hpp"
#include "support/async.hpp"
#include "support/sshd_fixture.hpp"

namespace fs = std::filesystem;
using vc::ServerConfig;
using vc::SshExecutor;

namespace {

// Declared ahead of its definition, which sits in a later unnamed namespace block of this file.
// Both blocks are the same namespace, so the tests in between can already call it.
std::string ssh_config_value(const std::vector<std::string>& options, const std::string& key);

// A private HOME (the vault file goes there) and no session bus (no keyring).
class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char templ[] = "/tmp/vc-cmdline-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
        ::setenv("HOME", dir_.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        ::unsetenv("USERPROFILE");
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // The working directory belongs to the whole process. KeyPathExpansion moves it below
        // dir_, so the old one is kept for TearDown.
        old_cwd_ = fs::current_path();
    }
    void TearDown() override {
        // Step out of the temporary tree before it is deleted; otherwise the process would be left
        // in a directory that no longer exists.
        fs::current_path(old_cwd_);
        // Tests in one process reuse ids such as "s1", so secrets held in memory have to go along
        // with the files under dir_.
        vc::SecretsVault::clear_memory_for_testing();
        fs::remove_all(dir_);
    }
    // The id ties a record to its secrets: the tests store them as "server_<id>_pwd" and
    // "server_<id>_passphrase". With the default id these are "server_s1_pwd" and
    // "server_s1_passphrase".
    ServerConfig server(std::string id = "s1") {
        ServerConfig s;
        s.id = std::move(id);
        s.host = "example.org";
        s.port = 2222;
        s.username = "admin";
        return s;
    }
    static void store(const std::string& key, const std::string& value) {
        EXPECT_TRUE(vc::SecretsVault::store_secret(key, vc::SecretString(value)).ok());
    }
    // The script gets the prompt as its one argument and picks the secret by that text, so these
    // two have to read like ssh's own prompts for a password and for a key.
    static constexpr const char* kPasswordPrompt = "admin@example.org's password: ";
    static constexpr const char* kPassphrasePrompt = "Enter passphrase for key '/k': ";
    // What the prepared askpass script prints for a prompt ("<refused>" when it declines).
    static std::string askpass_answer(const vc::PreparedSsh& p,
                                      const char* prompt = kPasswordPrompt) {
        // Callers must have checked that p.askpass holds a value, and p has to stay alive for the
        // whole call, because the script is deleted together with it.
        vc::proc::SpawnOptions o;
        o.program = p.askpass->path();
        o.args = {prompt};
        auto r = vc::test::run_async(vc::proc::run(o));
        // A script that cannot be started gives its reason in angle brackets. The caller's
        // comparison then fails and prints that reason.
        if (!r.ok()) return "<" + r.error().message + ">";
        return r->exit_code == 0 ? r->out : "<refused>";
    }
    std::string dir_;
    fs::path old_cwd_;
};

// With these values ssh gives up on a connection attempt after 10 seconds, and on an established
// but silent server after about 3 x 15 = 45 seconds.
const std::vector<std::string> kFixed = {"-o", "ConnectTimeout=10",     "-o",
                                         "ServerAliveInterval=15", "-o", "ServerAliveCountMax=3"};

// Builds the whole argument list in its required order: port, fixed options, host key options, the
// part a test varies, destination. Tests compare complete vectors, so an extra, absent or moved
// argument fails them.
std::vector<std::string> expected(std::string port, std::vector<std::string> middle,
                                  std::string dest) {
    std::vector<std::string> v = {"-p", std::move(port)};
    v.insert(v.end(), kFixed.begin(), kFixed.end());
    // These options depend on HOME at the moment of the call. A test that changes HOME must call
    // expected() under the same value that the command was built with.
    const auto host_keys = vc::host_key_options();
    v.insert(v.end(), host_keys.begin(), host_keys.end());
    v.insert(v.end(), middle.begin(), middle.end());
    v.push_back(std::move(dest));
    return v;
}

// With nothing stored there is no script that could answer, so BatchMode=yes has to be there to
// stop ssh from waiting at a prompt. The environment stays empty for the same reason.
TEST_F(CommandLineTest, NoSecretNoKeyIsBatchMode) {
    auto p = SshExecutor::build_base_ssh_command(server());
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->command.program, "ssh");
    EXPECT_EQ(p->command.args, expected("2222", {"-o", "BatchMode=yes"}, "admin@example.org"));
    EXPECT_TRUE(p->command.env.empty());
    EXPECT_FALSE(p->askpass.has_value());

    // The remote command goes in as one argument behind the destination, so the list grows by
    // exactly one however many words the command has.
    auto opts = p->command.spawn_options("uptime", vc::proc::StdinMode::Null);
    EXPECT_EQ(opts.args.back(), "uptime");
    EXPECT_EQ(opts.args.size(), p->command.args.size() + 1);
}

TEST_F(CommandLineTest, PortsAsPlainDecimal) {
    for (auto [port, text] : std::vector<std::pair<std::uint16_t, std::string>>{
             {22, "22"}, {65535, "65535"}, {1, "1"}}) {
        auto s = server();
        s.port = port;
        auto p = SshExecutor::build_base_ssh_command(s);
        ASSERT_TRUE(p.ok());
        // args[0] is "-p" and args[1] its value. The cases include 1 and 65535, the lowest usable
        // port and the highest a 16-bit number can hold.
        EXPECT_EQ(p->command.args[1], text);
    }
}

TEST_F(CommandLineTest, PasswordAndPassphraseEachAnswerTheirOwnPrompt) {
    store("server_s1_pwd", "the password");
    store("server_s1_passphrase", "the passphrase");
    auto p = SshExecutor::build_base_ssh_command(server());
    ASSERT_TRUE(p.ok());
    ASSERT_TRUE(p->askpass.has_value());
    // ssh finds the script through its environment alone, so the prepared command has to carry
    // precisely the variables the script asks for.
    EXPECT_EQ(p->command.env, p->askpass->environment());
    EXPECT_EQ(askpass_answer(*p), "the password\r\n");
    EXPECT_EQ(askpass_answer(*p, kPassphrasePrompt), "the passphrase\r\n");
}

// A saved secret is tried once, with the record's method only; without one ssh may not ask.
TEST_F(CommandLineTest, SavedSecretIsTriedOnceWithTheRecordsMethod) {
    struct Case {
        vc::AuthType auth;
        bool secret;
        std::vector<std::string> middle;
    };
    // The list ends in a bare "-o" on purpose: with() appends the method as its value.
    // with("PreferredAuthentications=password") gives -o NumberOfPasswordPrompts=1 -o
    // PreferredAuthentications=password.
    const std::vector<std::string> once = {"-o", "NumberOfPasswordPrompts=1", "-o"};
    auto with = [&](const char* method) {
        auto v = once;
        v.emplace_back(method);
        return v;
    };
    // Agent and PrivateKey both map to publickey. The rows without a secret expect BatchMode
    // alone, whatever the record's method is.
    const std::vector<Case> cases = {
        {vc::AuthType::Password, true, with("PreferredAuthentications=password")},
        {vc::AuthType::PrivateKey, true, with("PreferredAuthentications=publickey")},
        {vc::AuthType::Agent, true, with("PreferredAuthentications=publickey")},
        {vc::AuthType::Password, false, {"-o", "BatchMode=yes"}},
        {vc::AuthType::PrivateKey, false, {"-o", "BatchMode=yes"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new id for each row, "t1" to "t5". With a shared id, the secret stored by the first
        // row would still be found by the rows that are meant to have none.
        auto s = server("t" + std::to_string(++n));
        s.auth_type = c.auth;
        if (c.secret) store("server_" + s.id + "_pwd", "pw");
        auto p = SshExecutor::build_base_ssh_command(s);
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(p->command.args, expected("2222", c.middle, "admin@example.org"))
            << vc::auth_type_name(c.auth) << (c.secret ? " with" : " without") << " a secret";
        // ssh reads the options as meant.
        if (c.secret) {
            // ssh -G prints option names in lower case, which is why the keys are spelled this way
            // here.
            EXPECT_EQ(ssh_config_value(p->command.args, "numberofpasswordprompts"), "1");
            // The expected value is whatever follows the "=" in the last argument:
            // "PreferredAuthentications=password" gives "password".
            EXPECT_EQ(ssh_config_value(p->command.args, "preferredauthentications"),
                      c.middle.back().substr(c.middle.back().find('=') + 1));
        }
    }
}

TEST_F(CommandLineTest, PassphraseAloneIsUsedAndEmptyPasswordStillCounts) {
    store("server_s1_passphrase", "only phrase");
    auto p = SshExecutor::build_base_ssh_command(server());
    ASSERT_TRUE(p.ok() && p->askpass.has_value());
    // BatchMode would keep ssh from asking for the passphrase at all, so a passphrase without a
    // password must already be enough to leave it out.
    EXPECT_EQ(std::count(p->command.args.begin(), p->command.args.end(), "BatchMode=yes"), 0);
    EXPECT_EQ(askpass_answer(*p, kPassphrasePrompt), "only phrase\r\n");
    EXPECT_EQ(askpass_answer(*p), "<refused>");  // not offered to the server as a password

    store("server_s2_pwd", "");
    auto e = SshExecutor::build_base_ssh_command(server("s2"));
    ASSERT_TRUE(e.ok() && e->askpass.has_value());
    EXPECT_EQ(askpass_answer(*e), "\r\n");
}

TEST_F(CommandLineTest, AskpassIsGoneWithThePreparedCommand) {
    store("server_s1_pwd", "pw");
    std::string dir, path;
    {
        auto a = SshExecutor::build_base_ssh_command(server());
        auto b = SshExecutor::build_base_ssh_command(server());
        ASSERT_TRUE(a->askpass && b->askpass);
        EXPECT_NE(a->askpass->path(), b->askpass->path());  // two commands, two scripts
        // Both paths are copied into strings that outlive the block, since a and its script are
        // gone by the time the paths are checked again.
        dir = a->askpass->directory();
        path = a->askpass->path();
        EXPECT_TRUE(fs::exists(path));
        EXPECT_TRUE(path.starts_with(dir_ + "/"));  // under $XDG_RUNTIME_DIR
    }
    EXPECT_FALSE(fs::exists(path));
    // The script lives in a directory of its own, and that has to disappear as well, or each
    // command would leave an empty one behind.
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(CommandLineTest, KeyPathExpansion) {
    const std::string prof = dir_ + "/profile";
    fs::create_directories(prof + "/.ssh");
    std::ofstream(prof + "/.ssh/id_rsa") << "key";
    // A directory literally named "~" below the working directory. It makes an unexpanded
    // "~/.ssh/id_rsa" name an existing file, so a row in which no expansion happens shows up as
    // "-i ~/.ssh/id_rsa" and not as a silently dropped key.
    fs::create_directories(dir_ + "/cwd/~/.ssh");
    std::ofstream(dir_ + "/cwd/~/.ssh/id_rsa") << "key";
    fs::current_path(dir_ + "/cwd");

    struct Case {
        const char* userprofile;  // nullptr: unset
        const char* home;
        std::string key_path;
        std::vector<std::string> identity;  // expected "-i PATH" or nothing
    };
    // USERPROFILE wins over HOME when it is set: the first row finds the key although HOME points
    // nowhere. A key path that does not exist just leaves out "-i"; the command is still built.
    const std::vector<Case> cases = {
        {prof.c_str(), "/nonexistent", "~/.ssh/id_rsa", {"-i", prof + "/.ssh/id_rsa"}},
        {prof.c_str(), nullptr, "~\\.ssh/id_rsa", {}},  // "<prof>\.ssh/id_rsa" does not exist
        {nullptr, prof.c_str(), "~/.ssh/id_rsa", {"-i", prof + "/.ssh/id_rsa"}},
        // An empty USERPROFILE does not fall back to HOME: the path stays relative.
        {"", prof.c_str(), "~/.ssh/id_rsa", {"-i", "~/.ssh/id_rsa"}},
        {prof.c_str(), nullptr, "~/.ssh/missing", {}},
        {prof.c_str(), nullptr, "", {}},
        {prof.c_str(), nullptr, "~", {"-i", "~"}},  // unchanged: the relative "~" exists here
        {prof.c_str(), nullptr, "~admin/.ssh/id_rsa", {}},
        {prof.c_str(), nullptr, prof + "/.ssh", {"-i", prof + "/.ssh"}},  // any kind of entry
    };
    for (const auto& c : cases) {
        // Unset and empty are different cases in this table, so a null pointer removes the
        // variable while "" sets it to nothing.
        if (c.userprofile) {
            ::setenv("USERPROFILE", c.userprofile, 1);
        } else {
            ::unsetenv("USERPROFILE");
        }
        if (c.home) {
            ::setenv("HOME", c.home, 1);
        } else {
            ::unsetenv("HOME");
        }
        auto s = server();
        s.key_path = c.key_path;
        auto p = SshExecutor::build_base_ssh_command(s);
        ASSERT_TRUE(p.ok());
        // HOME still has the row's value here. expected() asks for the host key options again, and
        // they match only under the same HOME.
        EXPECT_EQ(p->command.args, expected(
                                       "2222",
                                       [&] {
                                           // The identity comes after BatchMode=yes: a key file is
                                           // no stored secret, so ssh still may not ask for
                                           // anything.
                                           std::vector<std::string> m = {"-o", "BatchMode=yes"};
                                           m.insert(m.end(), c.identity.begin(), c.identity.end());
                                           return m;
                                       }(),
                                       "admin@example.org"))
            << c.key_path << " USERPROFILE=" << (c.userprofile ? c.userprofile : "(unset)");
    }
    ::setenv("HOME", dir_.c_str(), 1);
    ::unsetenv("USERPROFILE");
    // No such file was created, yet the path is expanded. The test for existence belongs to
    // building the command, not to expand_key_path.
    EXPECT_EQ(SshExecutor::expand_key_path("~/.ssh/k"), dir_ + "/.ssh/k");
    EXPECT_EQ(SshExecutor::expand_key_path("~user/.ssh/k"), "~user/.ssh/k");
}

TEST_F(CommandLineTest, DestinationsThatCouldBecomeOptionsAreRefused) {
    struct Case {
        std::string user, host, error;
    };
    // The destination is a single argument of the form user@host, so a user name that starts with
    // "-" would make ssh read all of it as an option. Blanks, control characters and the DEL byte
    // 0x7f are refused wherever they stand in the name.
    const std::vector<Case> cases = {
        {"-oProxyCommand=touch /tmp/x", "h", "Invalid SSH username."},
        {"ad min", "h", "Invalid SSH username."},
        {"admin\n", "h", "Invalid SSH username."},
        {"admin", "-oProxyCommand=x", "Invalid SSH host."},
        {"admin", "exa mple.org", "Invalid SSH host."},
        {"admin", "example.org\t", "Invalid SSH host."},
        {"admin", "host\x7f", "Invalid SSH host."},
        {"admin", "host\xC2\xA0x", "Invalid SSH host."},  // no-break space
    };
    for (const auto& c : cases) {
        // With a password stored, a call that got past the name checks would create an askpass
        // script. That gives the directory search after the loop something to find.
        store("server_s1_pwd", "pw");
        auto s = server();
        s.username = c.user;
        s.host = c.host;
        auto p = SshExecutor::build_base_ssh_command(s);
        ASSERT_FALSE(p.ok()) << c.user << "@" << c.host;
        EXPECT_EQ(p.error().message, c.error);
        // Running a command has to fail with the same message as building one, which shows that
        // the names are refused before a connection is tried.
        auto r = vc::test::run_async(SshExecutor::exec_command(s, "true", std::nullopt));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, c.error);
    }
    // Nothing was left in the runtime directory by the refused calls.
    for (const auto& e : fs::directory_iterator(dir_)) {
        EXPECT_FALSE(e.path().filename().string().starts_with("vc-askpass-")) << e.path();
    }
    // Values that are unusual but harmless pass.
    auto s = server();
    // A dash inside the name is fine, since only a leading one looks like an option. The "%eth0"
    // zone of a link-local address has to pass as well.
    s.username = "a-b.c_d";
    s.host = "fe80::1%eth0";
    EXPECT_TRUE(SshExecutor::build_base_ssh_command(s).ok());
}

// ssh takes no brackets in user@host ("Could not resolve hostname [::1]"): an IPv6 address
// written in them reaches both ssh command lines bare. Nothing else loses or gains a character.
TEST_F(CommandLineTest, BracketedAddressesAreBareInTheDestination) {
    struct Case {
        const char* host;
        const char* bare;
    };
    // Brackets are dropped only when they enclose the whole text and an IPv6 address stands
    // between them. "[::1]" becomes "::1", but "[::1]:22" does not end in a bracket,
    // "[example.org]" holds no address and "[fe80::1%]" has an empty zone, so these stay as they
    // are.
    const Case cases[] = {
        {"[::1]", "::1"},
        {"[fe80::1%eth0]", "fe80::1%eth0"},
        {"[2001:DB8::10]", "2001:DB8::10"},
        {"[::ffff:192.0.2.1]", "::ffff:192.0.2.1"},
        {"::1", "::1"},
        {"example.org", "example.org"},
        {"[example.org]", "[example.org]"},
        {"[::1", "[::1"},
        {"::1]", "::1]"},
        {"[]", "[]"},
        {"[:]x", "[:]x"},
        {"[fe80::1%]", "[fe80::1%]"},
        {"[::1]:22", "[::1]:22"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vc::bare_host(c.host), c.bare) << c.host;
        auto s = server();
        s.host = c.host;
        auto p = SshExecutor::build_base_ssh_command(s);
        ASSERT_TRUE(p.ok()) << c.host << ": " << p.error().message;
        EXPECT_EQ(p->command.args.back(), s.username + "@" + c.bare) << c.host;
        const auto terminal = vc::build_terminal_ssh_args(s);
        // Needed for the index below: with fewer than two elements the unsigned size() - 2 would
        // wrap around to a huge number.
        ASSERT_GE(terminal.size(), 2u);
        // The start-up script follows the destination.
        EXPECT_EQ(terminal[terminal.size() - 2], s.username + "@" + c.bare) << c.host;
    }
}

TEST_F(CommandLineTest, ClearIsAnsweredLocally) {
    auto s = server();
    s.port = 1;  // nothing could answer there
    // Blanks and tabs around the word are ignored. The directory passed in comes back unchanged as
    // cwd, and "~" stands in when none was given.
    auto r = vc::test::run_async(SshExecutor::exec_command(s, "  clear \t", std::string("/srv")));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, (vc::SshExecResult{"\x1b[2J\x1b[H", "", 0, "/srv"}));
    auto d = vc::test::run_async(SshExecutor::exec_command(s, "clear", std::nullopt));
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->cwd, "~");
}

TEST_F(CommandLineTest, MissingSshClientIsReported) {
    const char* old = std::getenv("PATH");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("PATH", dir_.c_str(), 1);
    // Both calls run before the first assertion. A failing ASSERT leaves the test immediately, and
    // PATH would then stay pointed at dir_ for the tests that follow.
    auto r = vc::test::run_async(SshExecutor::exec_command(server(), "true", std::nullopt));
    auto u = vc::test::run_async(SshExecutor::upload_file(server(), "/tmp/x", "data"));
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "Failed to invoke local SSH client: No such file or directory. Ensure OpenSSH is "
              "installed.");
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().message,
              "Failed to invoke SSH for file transfer: No such file or directory");
}

TEST(Wrapper, FixedTextsAndAssembly) {
    // The length pins the script's text: an edit that adds or removes characters has to be made
    // here too. It must also stay on one line, as the next check demands.
    EXPECT_EQ(SshExecutor::kProbeScript.size(), 855u);
    EXPECT_EQ(SshExecutor::kProbeScript.find('\n'), std::string_view::npos);
    // The marker is "___VC_CWD___:", 13 characters with its colon. The wrapper's tail prints it in
    // front of the final directory.
    EXPECT_EQ(SshExecutor::kCwdMarker.size(), 13u);
    EXPECT_EQ(SshExecutor::kClearScreen, "\x1b[2J\x1b[H");
    // Aliases are off in a non-interactive bash until expand_aliases is set. __vc_ls first tries
    // whether ls knows --color=always and otherwise uses -G; "command" makes it reach the real ls
    // and not a function of that name.
    const std::string head =
        "export TERM=xterm-256color CLICOLOR_FORCE=1 FORCE_COLOR=1 COLORTERM=truecolor "
        "SYSTEMD_COLORS=1 GCC_COLORS=auto GIT_CONFIG_PARAMETERS=\"'color.ui=always'\"; shopt -s "
        "expand_aliases 2>/dev/null; __vc_ls() { if command ls --color=always -d / >/dev/null "
        "2>&1; then command ls --color=always \"$@\"; else command ls -G \"$@\"; fi; }; alias "
        "ls=__vc_ls; alias grep='grep --color=always'; ";
    // $? is saved first because the echo would overwrite it. For a command that ends in false,
    // __EC becomes 1, the marker is printed with the current directory, and the shell still exits
    // with 1.
    const std::string tail = "; __EC=$?; echo -n \"___VC_CWD___:$(pwd)\"; exit $__EC";
    // The default directory falls back to home; any other one must be entered.
    EXPECT_EQ(SshExecutor::wrap_command(" ls -la ", "~"),
              head + "cd '~' 2>/dev/null || cd;  ls -la " + tail);
    // A single quote in the name is written as '\'' (close, escaped quote, reopen), and "--" keeps
    // a leading dash from being read as an option. When cd fails, its own message is dropped, the
    // reason is worked out by testing -e and then -d, and the shell exits before the command.
    EXPECT_EQ(SshExecutor::wrap_command("ls", "/srv/it's"),
              head +
                  "cd -- '/srv/it'\\''s' 2>/dev/null || { if [ ! -e '/srv/it'\\''s' ]; then "
                  "__vc_r='No such file or directory'; elif [ ! -d '/srv/it'\\''s' ]; then "
                  "__vc_r='Not a directory'; else __vc_r='Permission denied'; fi; printf '%s%s' "
                  "'___VC_CWD_FAILED___:' \"$__vc_r\"; exit 1; }; ls" +
                  tail);
}

TEST(SshExecResult, JsonForm) {
    vc::SshExecResult r{"out \"q\"\n", "", -1, "/home/a"};
    // Inside the raw string the backslashes are literal, so the quote and the line feed must
    // appear escaped in the JSON. A negative exit code is written as a plain number.
    EXPECT_EQ(r.body(), R"({"stdout":"out \"q\"\n","stderr":"","exit_code":-1,"cwd":"/home/a"})");
}

}  // namespace

namespace {

// What ssh itself makes of the console's options: `ssh -G` prints the configuration it would use.
std::string ssh_config_value(const std::vector<std::string>& options, const std::string& key) {
    // -G only prints the settings and connects nowhere. -F /dev/null keeps the user's and the
    // system's configuration files out, so the result comes from the given options and ssh's
    // defaults.
    std::vector<std::string> argv = {"/usr/bin/ssh", "-G", "-F", "/dev/null"};
    argv.insert(argv.end(), options.begin(), options.end());
    // ssh wants a destination even with -G. If the options already end in one, this argument is
    // taken as the remote command and does not change the settings.
    argv.push_back("u@example.org");
    const auto r = vc::test::run_local(argv);
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // The space after the key is part of the match, so a longer option name that merely begins
        // with the key is not taken for it.
        if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
    }
    // An absent key yields a text with ssh's error output, so the failing comparison shows why ssh
    // rejected the options.
    return "<" + key + " missing: " + r.err + ">";
}

}  // namespace

// Strict checking against the console's file and the user's own, read only; ssh takes the
// paths as they are, whatever the data directory is called.
TEST_F(CommandLineTest, HostKeysAreCheckedStrictlyAgainstTheTrustedFilesOnly) {
    struct Case {
        std::optional<std::string> console;
        std::optional<std::string> home;  // nothing: HOME unset
        std::string files;                // as ssh -G reports them
    };
    const std::string home = dir_;
    // ssh splits this option at blanks and expands "%" in it, so the row with a blank, a percent
    // sign and quotes checks that such a path arrives whole. An unset or relative HOME adds no
    // file, and with no file at all /dev/null takes the place of ssh's default list.
    const std::vector<Case> cases = {
        {"/data/com.tamsolv.desktop/known_hosts", home,
         "/data/com.tamsolv.desktop/known_hosts " + home + "/.ssh/known_hosts"},
        {"/my data/100% \"x\"/known_hosts", home,
         "/my data/100% \"x\"/known_hosts " + home + "/.ssh/known_hosts"},
        {"/data/known_hosts", std::nullopt, "/data/known_hosts"},
        {"/data/known_hosts", "relative/home", "/data/known_hosts"},
        {std::nullopt, std::nullopt, "/dev/null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files);
        // This setting outlives the test. The last row has no console file, so the loop ends with
        // it empty.
        vc::set_console_known_hosts_file(c.console ? fs::path(*c.console) : fs::path());
        if (c.home) {
            ::setenv("HOME", c.home->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        // The options are computed while HOME has the row's value, and HOME is put back before ssh
        // is started to read them.
        auto options = vc::host_key_options();
        ::setenv("HOME", home.c_str(), 1);
        // The expected values are in the spelling ssh -G prints, which is "true" or "false" for
        // some options and "no" for others.
        EXPECT_EQ(ssh_config_value(options, "stricthostkeychecking"), "true");
        EXPECT_EQ(ssh_config_value(options, "userknownhostsfile"), c.files);
        EXPECT_EQ(ssh_config_value(options, "globalknownhostsfile"), "/dev/null");
        EXPECT_EQ(ssh_config_value(options, "updatehostkeys"), "false");
        EXPECT_EQ(ssh_config_value(options, "checkhostip"), "no");
    }
}
