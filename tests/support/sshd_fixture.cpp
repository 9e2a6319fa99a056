#include "support/sshd_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "secrets/vault.hpp"
#include "util/process.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace vc::test {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& why) {
    std::cerr << "sshd fixture: " << why << std::endl;
    std::_Exit(1);
}

std::string random_word(std::size_t n) {
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string out;
    while (out.size() < n) {
        unsigned char b[32];
        if (::getrandom(b, sizeof(b), 0) != static_cast<ssize_t>(sizeof(b))) continue;
        for (unsigned char c : b) {
            if (c < 248 && out.size() < n) out.push_back(kChars[c % 62]);
        }
    }
    return out;
}

void write_file(const fs::path& p, const std::string& text, fs::perms mode) {
    {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f << text;
        if (!f) die("cannot write " + p.string());
    }
    fs::permissions(p, mode);
}

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void must(const std::vector<std::string>& argv, std::string_view input = {}) {
    auto r = run_local(argv, input);
    if (r.exit_code != 0) die(argv[0] + " failed (" + std::to_string(r.exit_code) + "): " + r.err);
}

bool user_exists(const std::string& name) {
    return run_local({"id", "-u", name}).exit_code == 0;
}

// Machine-wide state of the test users, shared by all test processes.
constexpr const char* kStateDir = "/tmp/vc-sshd-fixture-users";

class MachineLock {
public:
    MachineLock() {
        ::mkdir(kStateDir, 0700);
        fd_ =
            ::open((std::string(kStateDir) + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) die("cannot lock the test user state");
    }
    ~MachineLock() {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

private:
    int fd_ = -1;
};

// The test users' password: random, made once per machine, kept in a root-only file.
std::string shared_password_locked() {
    const fs::path p = fs::path(kStateDir) / "password";
    std::string pw = read_file(p);
    if (pw.size() != 24) {
        pw = random_word(24);
        write_file(p, pw, fs::perms::owner_read | fs::perms::owner_write);
    }
    return pw;
}

// The fixture's host and login keys: made once per machine and kept root-only beside the
// password, then copied into each fixture's directory `into`; the passphrase of id_pass is
// returned. Every test process starts a fixture of its own, and three ssh-keygen runs each cost
// more than most of its tests. The passphrase is written last: without it the set is made again.
std::string shared_keys_locked(const fs::path& into) {
    static constexpr const char* kKeyFiles[] = {"host_ed25519", "id_plain", "id_pass"};
    const fs::path keys = fs::path(kStateDir) / "keys";
    std::string phrase = read_file(keys / "passphrase");
    bool whole = phrase.size() == 20;
    for (const char* f : kKeyFiles) {
        whole = whole && fs::exists(keys / f) && fs::exists(keys / (std::string(f) + ".pub"));
    }
    if (!whole) {
        fs::remove_all(keys);
        fs::create_directory(keys);
        fs::permissions(keys, fs::perms::owner_all);
        phrase = random_word(20);
        for (const auto& [file, pass, comment] :
             {std::tuple{"host_ed25519", std::string(), "vc-test-host"},
              std::tuple{"id_plain", std::string(), "vc-test-plain"},
              std::tuple{"id_pass", phrase, "vc-test-pass"}}) {
            must({"ssh-keygen", "-q", "-t", "ed25519", "-N", pass, "-C", comment, "-f",
                  (keys / file).string()});
        }
        write_file(keys / "passphrase", phrase, fs::perms::owner_read | fs::perms::owner_write);
    }
    for (const char* f : kKeyFiles) {
        const std::string pub = std::string(f) + ".pub";
        write_file(into / f, read_file(keys / f), fs::perms::owner_read | fs::perms::owner_write);
        write_file(into / pub, read_file(keys / pub), fs::perms(0644));
    }
    return phrase;
}

// SHA-512 crypt with few rounds: the default (yescrypt) costs a quarter second per call.
void set_password(const std::string& name, std::string_view password) {
    must({"chpasswd", "-c", "SHA512", "-s", "1000"}, name + ":" + std::string(password) + "\n");
}

// Where the accounts' shells and tools that no package puts on a path of their own live: test
// users must reach them, so not under kStateDir.
constexpr const char* kAccountsDir = "/usr/local/lib/vc-test-accounts";
const std::string kAshPath = std::string(kAccountsDir) + "/ash";
const std::string kBusyboxBin = std::string(kAccountsDir) + "/busybox";
// The whole PATH of the NoBase64 account: a POSIX sh and nothing else.
const std::string kNoBase64Bin = std::string(kAccountsDir) + "/no-base64";
constexpr std::string_view kForcedCommandText = "This account only runs the nightly backup.";
// The users of accounts that log in but cannot run commands as asked (each a fixture user).
constexpr SshUser kDiagnosisUsers[] = {SshUser::ExpiredPassword, SshUser::ForcedCommand,
                                       SshUser::NoBase64};

// BusyBox's everyday applets, as a small distribution has them first on PATH. None that powers
// off, reboots, mounts or formats: a test may run any of these.
constexpr const char* kBusyboxApplets[] = {
    "awk",   "base64",   "basename", "cat",     "chgrp",  "chmod",  "chown",  "cmp",
    "cp",    "cut",      "date",     "dd",      "df",     "diff",   "dirname", "du",
    "echo",  "egrep",    "env",      "expr",    "false",  "fgrep",  "find",   "free",
    "grep",  "groups",   "gunzip",   "gzip",    "head",   "hostname", "id",   "kill",
    "killall", "ln",     "ls",       "md5sum",  "mkdir",  "mkfifo", "mktemp", "mv",
    "netstat", "nproc",  "od",       "pidof",   "printf", "ps",     "pwd",    "readlink",
    "realpath", "rm",    "rmdir",    "sed",     "seq",    "sha256sum", "sleep", "sort",
    "stat",  "tac",      "tail",     "tar",     "tee",    "test",   "timeout", "top",
    "touch", "tr",       "true",     "uname",   "uniq",   "unzip",  "uptime", "wc",
    "which", "whoami",   "xargs",    "zcat",
};

// Writes `text` to `p` unless it holds it already, through a rename: another test process may
// be logging in to the account and reading the file at this moment.
void put_file(const fs::path& p, const std::string& text, fs::perms mode) {
    if (fs::exists(p) && read_file(p) == text) return;
    const fs::path tmp = p.string() + ".vc-new";
    write_file(tmp, text, mode);
    fs::rename(tmp, p);
}

void ensure_account_tools_locked() {
    ::mkdir(kAccountsDir, 0755);
    ::chmod(kAccountsDir, 0755);
    std::error_code ec;
    if (fs::read_symlink(kAshPath, ec) != "/bin/busybox") {
        fs::remove(kAshPath, ec);
        // BusyBox picks its applet by the name it is started under: a login shell named "ash".
        fs::create_symlink("/bin/busybox", kAshPath);
    }
    ::mkdir(kNoBase64Bin.c_str(), 0755);
    if (fs::read_symlink(kNoBase64Bin + "/sh", ec) != "/bin/dash") {
        fs::remove(kNoBase64Bin + "/sh", ec);
        fs::create_symlink("/bin/dash", kNoBase64Bin + "/sh");
    }
    ::mkdir(kBusyboxBin.c_str(), 0755);
    for (const char* applet : kBusyboxApplets) {
        const fs::path link = fs::path(kBusyboxBin) / applet;
        if (fs::read_symlink(link, ec) != "/bin/busybox") {
            fs::remove(link, ec);
            fs::create_symlink("/bin/busybox", link);
        }
    }
}

// The Chatty account's greeting, line by line, as start-up files of real servers print it.
const std::vector<std::string> kChatter = {
    "Welcome to the chatty test host",
    "Last login: Thu Dec 17 09:00:00 2026 from 192.0.2.7",
    "chatty: a notice on standard error",
    "chatty: the profile speaks",
    "Authorised use only: the chatty banner",
};

void write_start_up_files_locked(SshUser user, const std::string& name) {
    const fs::path home = fs::path("/home") / name;
    const auto owner = [&](const fs::path& p) { must({"chown", name + ":" + name, p.string()}); };
    const auto mode = fs::perms(0644);
    if (user == SshUser::Chatty) {
        // Before the interactive check, as a careless .bashrc does: bash reads it for commands
        // that sshd starts too.
        put_file(home / ".bashrc",
                 "echo '" + kChatter[0] + "'\necho '" + kChatter[1] + "'\necho '" + kChatter[2] +
                     "' >&2\ncase $- in *i*) ;; *) return;; esac\n",
                 mode);
        put_file(home / ".profile",
                 "echo '" + kChatter[3] + "'\n[ -f \"$HOME/.bashrc\" ] && . \"$HOME/.bashrc\"\n",
                 mode);
        owner(home / ".bashrc");
        owner(home / ".profile");
    } else if (user == SshUser::BusyboxTools) {
        // The stand-ins stay first (they are the machine's missing tools), BusyBox right after.
        put_file(home / ".bashrc",
                 "PATH=\"${PATH%%:*}:" + kBusyboxBin +
                     ":${PATH#*:}\"\nexport PATH\ncase $- in *i*) ;; *) return;; esac\n",
                 mode);
        owner(home / ".bashrc");
    } else if (user == SshUser::ExecSh || user == SshUser::ExecZsh) {
        // At the very top, as it is put where chsh is not allowed: bash reads .bashrc for the
        // commands sshd starts, and the new shell reads the session's input as its script.
        put_file(home / ".bashrc",
                 std::string(user == SshUser::ExecSh ? "exec sh" : "exec zsh") +
                     "\ncase $- in *i*) ;; *) return;; esac\n",
                 mode);
        owner(home / ".bashrc");
    }
}

void ensure_user_locked(const std::string& name, const std::string& password,
                        const std::string& shell = "/bin/bash") {
    const fs::path ready = fs::path(kStateDir) / ("ready-" + name);
    const std::string stamp = password + "\n" + shell;
    if (user_exists(name)) {
        if (read_file(ready) == stamp) return;
        must({"usermod", "-s", shell, name});
    } else {
        must({"useradd", "-m", "-s", shell, name});
    }
    // Every test user gets a password: sshd without PAM refuses locked accounts, keys or not.
    set_password(name, password);
    write_file(ready, stamp, fs::perms::owner_read | fs::perms::owner_write);
}

// The SudoPassword account's sudoers entry: everything, after its password. sudo ignores
// files in sudoers.d whose name holds a ".", so put_file's temporary copy is never read.
void ensure_sudoers_locked(const std::string& name) {
    const fs::path entry = fs::path("/etc/sudoers.d") / name;
    put_file(entry, name + " ALL=(ALL:ALL) ALL\n", fs::perms::owner_read | fs::perms::group_read);
    must({"visudo", "-c", "-q", "-f", entry.string()});
}

bool port_accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(fd);
    return ok;
}

bool listening(const std::string& log, std::uint16_t port) {
    return log.find("Server listening on 127.0.0.1 port " + std::to_string(port) + ".") !=
               std::string::npos &&
           port_accepts(port);
}

std::uint16_t pick_free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        die("no free port");
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

std::atomic<int> g_server_counter{0};
int g_slot_count = 0;

constexpr const char* kRemotePath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

}  // namespace

CommandResult run_local(const std::vector<std::string>& argv, std::string_view input) {
    boost::asio::io_context io;
    proc::SpawnOptions o;
    o.program = argv.at(0);
    o.args.assign(argv.begin() + 1, argv.end());
    std::optional<CommandResult> result;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            auto child = proc::Child::spawn(co_await boost::asio::this_coro::executor, o);
            if (!child) {
                result = CommandResult{-1, "", child.error().message};
                co_return;
            }
            if (!input.empty()) (void)co_await child->write_stdin(input);
            child->close_stdin();
            auto r = co_await child->collect();
            if (!r) {
                result = CommandResult{-1, "", r.error().message};
            } else {
                result = CommandResult{r->exit_code, std::move(r->out), std::move(r->err)};
            }
        },
        boost::asio::detached);
    io.run();
    return *result;
}

std::string SshdFixture::username(SshUser user) {
    switch (user) {
        case SshUser::Password:
            return "vctest_pw";
        case SshUser::Key:
            return "vctest_key";
        case SshUser::PassphraseKey:
            return "vctest_pp";
        case SshUser::Root:
            return "root";
        case SshUser::Dash:
            return "vctest_dash";
        case SshUser::Zsh:
            return "vctest_zsh";
        case SshUser::Fish:
            return "vctest_fish";
        case SshUser::Tcsh:
            return "vctest_tcsh";
        case SshUser::Csh:
            return "vctest_csh";
        case SshUser::Ash:
            return "vctest_ash";
        case SshUser::Chatty:
            return "vctest_chatty";
        case SshUser::BusyboxTools:
            return "vctest_bbtools";
        case SshUser::SudoPassword:
            return "vctest_why_sudo";
        case SshUser::ExecSh:
            return "vctest_gate_sh";
        case SshUser::ExecZsh:
            return "vctest_gate_zsh";
        case SshUser::ExpiredPassword:
            return "vctest_diag_expired";
        case SshUser::ForcedCommand:
            return "vctest_diag_forced";
        case SshUser::NoBase64:
            return "vctest_diag_nob64";
    }
    return {};
}

std::string SshdFixture::login_shell(SshUser user) {
    switch (user) {
        case SshUser::Dash:
            return "/bin/dash";
        case SshUser::Zsh:
            return "/usr/bin/zsh";
        case SshUser::Fish:
            return "/usr/bin/fish";
        case SshUser::Tcsh:
            return "/usr/bin/tcsh";
        case SshUser::Csh:
            return "/usr/bin/bsd-csh";
        case SshUser::Ash:
            return kAshPath;
        default:
            return "/bin/bash";
    }
}

const std::vector<std::string>& SshdFixture::chatter_lines() {
    return kChatter;
}

std::string_view SshdFixture::forced_command_text() {
    return kForcedCommandText;
}

std::string SshdFixture::log_text() const {
    return read_file(dir_ + "/sshd.log");
}

std::string SshdFixture::key_path(SshUser user) const {
    switch (user) {
        case SshUser::Password:
        case SshUser::ExpiredPassword:
            return {};
        case SshUser::Key:
        case SshUser::Root:
            return dir_ + "/keys/id_plain";
        case SshUser::PassphraseKey:
            return dir_ + "/keys/id_pass";
        default:
            return dir_ + "/keys/id_plain";
    }
}

void SshdFixture::set_slot_count(int count) {
    if (count < 0 || count > kMaxSlots) die("slot count out of range");
    g_slot_count = count;
}

SshdFixture& SshdFixture::get() {
    static SshdFixture fixture;
    return fixture;
}

SshdFixture::SshdFixture() {
    start();
}

void SshdFixture::start() {
    if (::geteuid() != 0) die("the SSH tests need root (useradd, sshd)");
    char templ[] = "/tmp/vc-sshd-XXXXXX";
    if (::mkdtemp(templ) == nullptr) die("mkdtemp failed");
    dir_ = templ;
    // Test users must reach the stubs; everything secret sits in 0700 subdirectories.
    fs::permissions(dir_, fs::perms(0755));
    bin_dir_ = dir_ + "/bin";
    stub_dir_ = dir_ + "/stubs";
    // In the private HOME: the user's own known_hosts as the product's ssh reads it, so the
    // fixture's host key is trusted by default. A test that needs an untrusted key points HOME
    // elsewhere.
    known_hosts_ = dir_ + "/home/.ssh/known_hosts";
    for (const auto& [sub, mode] :
         std::vector<std::pair<std::string, int>>{{"/bin", 0755},
                                                  {"/stubs", 0755},
                                                  {"/keys", 0700},
                                                  {"/authorized_keys", 0755},
                                                  {"/home", 0700},
                                                  {"/run", 0700}}) {
        fs::create_directory(dir_ + sub);
        fs::permissions(dir_ + sub, fs::perms(mode));
    }

    fs::create_directory(dir_ + "/slots");
    fs::permissions(dir_ + "/slots", fs::perms(0755));
    for (int i = 0; i < g_slot_count; ++i) {
        const std::string stubs = dir_ + "/slots/" + std::to_string(i);
        fs::create_directory(stubs);
        fs::permissions(stubs, fs::perms(0755));
        slots_.push_back({0, stubs});
    }

    {
        MachineLock lock;
        passphrase_ = shared_keys_locked(dir_ + "/keys");
        password_ = shared_password_locked();
        for (auto u : {SshUser::Password, SshUser::Key, SshUser::PassphraseKey}) {
            ensure_user_locked(username(u), password_);
        }
        ensure_account_tools_locked();
        for (auto u : kRealWorldUsers) {
            ensure_user_locked(username(u), password_, login_shell(u));
            write_start_up_files_locked(u, username(u));
        }
        ensure_user_locked(username(SshUser::SudoPassword), password_);
        ensure_sudoers_locked(username(SshUser::SudoPassword));
        for (auto u : kShellSwitchingUsers) {
            ensure_user_locked(username(u), password_, login_shell(u));
            write_start_up_files_locked(u, username(u));
        }
        for (auto u : kDiagnosisUsers) ensure_user_locked(username(u), password_);
        // Expired again on every start: setting the password (above) marks it fresh.
        must({"chage", "-d", "0", username(SshUser::ExpiredPassword)});
    }
    const std::string plain_pub = read_file(key_path(SshUser::Key) + ".pub");
    const std::string pass_pub = read_file(key_path(SshUser::PassphraseKey) + ".pub");
    const auto pub_mode = fs::perms(0644);
    write_file(dir_ + "/authorized_keys/vctest_key", plain_pub, pub_mode);
    write_file(dir_ + "/authorized_keys/root", plain_pub, pub_mode);
    write_file(dir_ + "/authorized_keys/vctest_pp", pass_pub, pub_mode);
    for (auto u : kRealWorldUsers) write_file(dir_ + "/authorized_keys/" + username(u), plain_pub, pub_mode);
    write_file(dir_ + "/authorized_keys/" + username(SshUser::SudoPassword), plain_pub, pub_mode);
    for (auto u : kShellSwitchingUsers) {
        write_file(dir_ + "/authorized_keys/" + username(u), plain_pub, pub_mode);
    }
    for (auto u : {SshUser::ForcedCommand, SshUser::NoBase64}) {
        write_file(dir_ + "/authorized_keys/" + username(u), plain_pub, pub_mode);
    }
    write_file(dir_ + "/banner", kChatter[4] + "\n", pub_mode);

    write_file(dir_ + "/ssh_config",
               // A real client shows the chatty account's Banner; the tests' quiet LogLevel
               // would hide it, and the first value obtained wins.
               "Match user " + username(SshUser::Chatty) + "\n  LogLevel INFO\n"
               "Host *\n"
               "  UserKnownHostsFile " +
                   known_hosts_ +
                   "\n"
                   "  GlobalKnownHostsFile /dev/null\n"
                   "  IdentityFile none\n"
                   "  IdentitiesOnly yes\n"
                   "  IdentityAgent none\n"
                   // The default key exchange adds a post-quantum half that costs the
                   // client about 85 ms of processor time on every login (and the server its
                   // share); the tests log in thousands of times and are not about the key
                   // exchange, so they take the classic one.
                   "  KexAlgorithms ^curve25519-sha256\n"
                   "  LogLevel ERROR\n",
               fs::perms(0644));
    write_file(bin_dir_ + "/ssh",
               "#!/bin/sh\nexec /usr/bin/ssh -F '" + dir_ + "/ssh_config' \"$@\"\n",
               fs::perms(0755));

    ::mkdir("/run/sshd", 0755);
    for (int attempt = 0; attempt < 20; ++attempt) {
        port_ = pick_free_port();
        std::string ports = "Port " + std::to_string(port_) + "\n";
        // Each slot's logins find their own stand-ins first; the Match blocks go last, as sshd
        // reads everything after a Match as part of it.
        std::string matches;
        // A port just picked and closed can be handed out again by the next pick; two slots on
        // one port would share its stand-ins (the first Match wins) and its lease.
        std::set<std::uint16_t> taken{port_};
        for (auto& slot : slots_) {
            do {
                slot.port = pick_free_port();
            } while (!taken.insert(slot.port).second);
            ports += "Port " + std::to_string(slot.port) + "\n";
            matches += "Match LocalPort " + std::to_string(slot.port) + "\n  SetEnv PATH=" +
                       slot.stub_dir + ":" + kRemotePath + "\n";
        }
        // The fixture's own port on the IPv6 loopback too, where the machine has one (sshd goes
        // on without it), for servers saved by an IPv6 address; only while sshd's sixteen
        // listening sockets leave room for it beside the slots.
        constexpr std::size_t kSshdListenSockets = 16;
        const std::string ipv6 = slots_.size() + 2 <= kSshdListenSockets
                                     ? "ListenAddress [::1]:" + std::to_string(port_) + "\n"
                                     : std::string();
        const std::string config = dir_ + "/sshd_config";
        write_file(config,
                   "ListenAddress 127.0.0.1\n" + ipv6 + ports +
                       "HostKey " +
                       dir_ +
                       "/keys/host_ed25519\n"
                       "PidFile " +
                       dir_ +
                       "/sshd.pid\n"
                       "AuthorizedKeysFile " +
                       dir_ +
                       "/authorized_keys/%u\n"
                       "StrictModes no\n"
                       "UsePAM no\n"
                       "PasswordAuthentication yes\n"
                       "KbdInteractiveAuthentication no\n"
                       "PubkeyAuthentication yes\n"
                       "PermitRootLogin prohibit-password\n"
                       "AllowUsers root vctest_* VCT\\vctest_*\n"
                       "UseDNS no\n"
                       // Every authentication attempt is logged, the "none" probe included, so
                       // a test can tell that nothing tried to log in.
                       "LogLevel VERBOSE\n"
                       "PrintMotd no\n"
                       "PrintLastLog no\n"
                       "MaxStartups 200\n"
                       "MaxSessions 200\n"
                       "MaxAuthTries 10\n"
                       "Subsystem sftp internal-sftp\n"
                       "SetEnv PATH=" +
                       stub_dir_ + ":" + kRemotePath + "\n" +
                       // Before the slots' blocks: the first block that sets PATH wins.
                       "Match User " + username(SshUser::NoBase64) + "\n  SetEnv PATH=" +
                       kNoBase64Bin + "\n" + matches + "Match User " +
                       username(SshUser::Chatty) + "\n  Banner " + dir_ + "/banner\n" +
                       "Match User " + username(SshUser::ForcedCommand) +
                       "\n  ForceCommand echo '" + std::string(kForcedCommandText) + "'\n",
                   fs::perms(0600));
        const std::string log = dir_ + "/sshd.log";
        // sshd runs under a small keeper shell that stops it as soon as the write end of the
        // keeper's input pipe closes: when we stop it, and also when this process dies without
        // running its destructors (a crash, a timeout kill), so no server outlives its tests.
        // -r: a connection is served by a fork of the listening sshd rather than a fresh exec of
        // it that reads the configuration and the host key again; the tests log in thousands
        // of times, and each exec cost about a quarter of sshd's processor time per login.
        int keep[2];
        if (::pipe2(keep, O_CLOEXEC) != 0) die("pipe failed");
        static const char* const kKeeper =
            "exec 3<&0; /usr/sbin/sshd -D -e -r -f \"$1\" </dev/null & pid=$!; "
            "{ read -r _ <&3; kill $pid 2>/dev/null; } & wait $pid";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, keep[0], 0);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawn_file_actions_addclosefrom_np(&fa, 3);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        std::vector<std::string> args = {"/bin/sh", "-c", kKeeper, "vc-sshd-keeper", config};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        ::close(keep[0]);
        if (rc != 0) die("cannot start sshd: " + std::string(std::strerror(rc)));
        bool up = false;
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;  // sshd ended (the keeper waits for it)
                break;
            }
            if (listening(read_file(log), port_)) {
                up = std::all_of(slots_.begin(), slots_.end(), [&](const SshdSlot& slot) {
                    return listening(read_file(log), slot.port);
                });
                if (up) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (up) {
            sshd_pid_ = pid;
            keeper_fd_ = keep[1];
            break;
        }
        ::close(keep[1]);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        // Most likely another test process took the port in the meantime: try another one.
    }
    if (sshd_pid_ < 0) die("sshd did not start; log:\n" + read_file(dir_ + "/sshd.log"));

    {
        // One line per listening port, as ssh names a host on a port other than 22.
        std::istringstream pub(read_file(dir_ + "/keys/host_ed25519.pub"));
        std::string type, blob;
        pub >> type >> blob;
        std::string lines = "[127.0.0.1]:" + std::to_string(port_) + " " + type + " " + blob + "\n";
        for (const auto& slot : slots_) {
            lines += "[127.0.0.1]:" + std::to_string(slot.port) + " " + type + " " + blob + "\n";
        }
        fs::create_directory(dir_ + "/home/.ssh");
        fs::permissions(dir_ + "/home/.ssh", fs::perms(0700));
        write_file(known_hosts_, lines, fs::perms(0600));
    }

    const char* old_path = std::getenv("PATH");
    const std::string path = bin_dir_ + ":" + (old_path ? old_path : "/usr/bin:/bin");
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("HOME", (dir_ + "/home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
    ::unsetenv("USERPROFILE");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("SSH_AUTH_SOCK");
}

UnlistedHostKey::UnlistedHostKey() {
    SshdFixture::get();
    const char* old = std::getenv("HOME");
    saved_ = old ? old : "";
    char templ[] = "/tmp/vc-unlisted-home-XXXXXX";
    if (::mkdtemp(templ) == nullptr) die("mkdtemp failed");
    home_ = templ;
    ::setenv("HOME", home_.c_str(), 1);
}

UnlistedHostKey::~UnlistedHostKey() {
    ::setenv("HOME", saved_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(home_, ec);
}

SshdFixture::~SshdFixture() {
    if (sshd_pid_ > 0) {
        ::close(keeper_fd_);  // the keeper stops sshd and waits for it
        ::waitpid(sshd_pid_, nullptr, 0);
    }
    // VC_SSHD_FIXTURE_KEEP=1 keeps the directory (sshd.log) for a look after a failure.
    const char* keep = std::getenv("VC_SSHD_FIXTURE_KEEP");
    std::error_code ec;
    if (!dir_.empty() && (keep == nullptr || std::string_view(keep) != "1")) {
        fs::remove_all(dir_, ec);
    }
}

ServerConfig SshdFixture::server(SshUser user) const {
    ServerConfig s;
    s.id = "vctest-" + std::to_string(::getpid()) + "-" + std::to_string(++g_server_counter);
    s.name = "loopback " + username(user);
    s.host = "127.0.0.1";
    s.port = port_;
    s.username = username(user);
    const bool by_password = user == SshUser::Password || user == SshUser::ExpiredPassword;
    s.auth_type = by_password ? AuthType::Password : AuthType::PrivateKey;
    if (!by_password) s.key_path = key_path(user);
    return s;
}

void SshdFixture::store_password(const ServerConfig& server, std::string_view password) {
    EXPECT_TRUE(SecretsVault::store_secret("server_" + server.id + "_pwd", SecretString(password)).ok());
}

void SshdFixture::store_passphrase(const ServerConfig& server, std::string_view passphrase) {
    EXPECT_TRUE(
        SecretsVault::store_secret("server_" + server.id + "_passphrase", SecretString(passphrase))
            .ok());
}

void SshdFixture::forget_secrets(const ServerConfig& server) {
    EXPECT_TRUE(SecretsVault::delete_secret("server_" + server.id + "_pwd").ok());
    EXPECT_TRUE(SecretsVault::delete_secret("server_" + server.id + "_passphrase").ok());
}

void SshdFixture::add_stub(const std::string& name, const std::string& script) const {
    write_file(stub_dir_ + "/" + name, script, fs::perms(0755));
}

std::string SshdFixture::create_user(std::string_view password, std::string_view prefix,
                                     std::string_view suffix) {
    std::string name = std::string(prefix) + "vctest_tmp_";
    for (char c : random_word(8)) name.push_back(static_cast<char>(std::tolower(c)));
    name.append(suffix);
    MachineLock lock;  // useradd itself takes /etc/passwd's lock; this orders ours
    must({"useradd", "-m", "-s", "/bin/bash", name});
    set_password(name, password);
    return name;
}

void SshdFixture::delete_user(const std::string& name) {
    MachineLock lock;
    run_local({"userdel", "-r", "-f", name});
}

}  // namespace vc::test
