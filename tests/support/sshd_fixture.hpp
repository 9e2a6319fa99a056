#pragma once
// A real OpenSSH server on 127.0.0.1 for the SSH tests, one per test process.
//
// SshdFixture::get() starts it on first use and it stops when the process exits. It has its own
// config (no system includes), host key, port, authorized keys and known_hosts, and these users:
//   Password       vctest_pw   logs in with a password (fixture.password())
//   Key            vctest_key  logs in with an unencrypted key (key_path(Key))
//   PassphraseKey  vctest_pp   logs in with a passphrase-protected key (passphrase())
//   Root           root        logs in with the unencrypted key (for tests that need root)
// and accounts like real servers', each logging in with the unencrypted key:
//   Dash / Zsh / Fish / Tcsh / Csh / Ash   vctest_dash ... vctest_ash: that login shell (Ash is
//                  BusyBox's); their start-up files are quiet
//   Chatty         vctest_chatty   bash, but .bashrc prints on both streams before its
//                  interactive check, .profile prints too, and sshd sends it a Banner
//   BusyboxTools   vctest_bbtools  bash, with BusyBox applets (ls, ps, stat, chmod, ...) first
//                  on PATH as on a small distribution; never one that powers off or mounts
// and, outside kRealWorldUsers (it differs in its rights, not in how commands start):
//   SudoPassword   vctest_why_sudo bash, a sudoer whose sudo asks for the password (no
//                  NOPASSWD), as on most servers; without a terminal sudo refuses it everything
// and accounts whose start-up files never let a command start, each logging in with the key:
//   ExecSh / ExecZsh   vctest_gate_sh / vctest_gate_zsh: bash, but ~/.bashrc begins with
//                  `exec sh` / `exec zsh` (another shell where chsh is not allowed), which
//                  then reads the session's standard input as its commands
// and accounts whose login works but whose commands cannot run as asked:
//   ExpiredPassword  vctest_diag_expired  password login, the password expired (chage -d 0)
//   ForcedCommand    vctest_diag_forced   key login, sshd's ForceCommand runs an `echo` instead
//   NoBase64         vctest_diag_nob64    key login, PATH holds `sh` but no `base64`
// The users are created once per machine (useradd -m, chpasswd), under a lock so that test
// processes running in parallel do not trip over each other.
//
// Starting the fixture changes this process's environment, so call get() before starting
// threads (e.g. in SetUpTestSuite):
//   PATH    gets bin_dir() first: a wrapper named `ssh` adding `-F <dir>/ssh_config` (no
//           default identities), so the real ~/.ssh is never read or written;
//   HOME    a private directory (the vault file lands there, never in the real home) whose
//           ~/.ssh/known_hosts (known_hosts()) lists the server's host key on every port, so
//           the product's strictly checking ssh trusts it; UnlistedHostKey opts out;
//   XDG_RUNTIME_DIR  a private directory (askpass scripts land there);
//   DBUS_SESSION_BUS_ADDRESS and SSH_AUTH_SOCK are removed (no keyring, no agent).
// Remote commands run with stub_dir() first on PATH: put stand-ins for tools the machine lacks
// there with add_stub().
//
// Slots let several clients share one server without seeing each other's stand-ins: each slot
// is one more listening port whose logins get a stand-in directory of their own first on PATH
// (the browser tests' runner hands one to each test file). Ask for them before get().
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/records.hpp"

namespace vc::test {

enum class SshUser {
    Password,
    Key,
    PassphraseKey,
    Root,
    Dash,
    Zsh,
    Fish,
    Tcsh,
    Csh,
    Ash,
    Chatty,
    BusyboxTools,
    SudoPassword,
    ExecSh,
    ExecZsh,
    ExpiredPassword,
    ForcedCommand,
    NoBase64,
};

// Every account that differs from the bash key account only in what real servers have: one per
// login shell, the chatty one and the BusyBox one (for tables of cases).
inline constexpr SshUser kRealWorldUsers[] = {SshUser::Dash, SshUser::Zsh,    SshUser::Fish,
                                              SshUser::Tcsh, SshUser::Csh,    SshUser::Ash,
                                              SshUser::Chatty, SshUser::BusyboxTools};

// The accounts whose ~/.bashrc starts another shell before any command can run.
inline constexpr SshUser kShellSwitchingUsers[] = {SshUser::ExecSh, SshUser::ExecZsh};

struct SshdSlot {
    std::uint16_t port = 0;
    std::string stub_dir;
};

struct CommandResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs a local program (no shell), optionally feeding `input` on its standard input.
CommandResult run_local(const std::vector<std::string>& argv, std::string_view input = {});

// For as long as it lives HOME is a fresh private directory without a known_hosts, so the
// fixture's host key is trusted only where a test trusts it. Make it before threads start
// (before an AppFixture, for one); the old HOME comes back when it goes.
class UnlistedHostKey {
public:
    UnlistedHostKey();
    ~UnlistedHostKey();
    UnlistedHostKey(const UnlistedHostKey&) = delete;
    UnlistedHostKey& operator=(const UnlistedHostKey&) = delete;
    const std::string& home() const { return home_; }

private:
    std::string home_;
    std::string saved_;
};

class SshdFixture {
public:
    // Starts the server on first use; a failure to start ends the test process with a message.
    static SshdFixture& get();
    // The number of slots the server starts with (0 unless asked; sshd listens on at most 16
    // ports, the fixture's own among them).
    static constexpr int kMaxSlots = 15;
    static void set_slot_count(int count);

    std::uint16_t port() const { return port_; }
    const std::string& dir() const { return dir_; }
    const std::string& bin_dir() const { return bin_dir_; }
    const std::string& stub_dir() const { return stub_dir_; }
    const std::string& known_hosts() const { return known_hosts_; }
    // sshd's log (it runs with -e and LogLevel VERBOSE: every login attempt has a line).
    std::string log_text() const;
    // What ForcedCommand's ForceCommand prints instead of running a command.
    static std::string_view forced_command_text();
    const std::vector<SshdSlot>& slots() const { return slots_; }
    const std::string& password() const { return password_; }      // of vctest_pw
    const std::string& passphrase() const { return passphrase_; }  // of key_path(PassphraseKey)

    static std::string username(SshUser user);
    // The login shell of the account (/bin/bash for the first four and the last two).
    static std::string login_shell(SshUser user);
    // What the Chatty account's start-up files and sshd's Banner print, each line of it: a test
    // can check that none of it reaches an answer.
    static const std::vector<std::string>& chatter_lines();
    // Private key file for Key / Root / PassphraseKey (and the other key users); empty for
    // Password and ExpiredPassword.
    std::string key_path(SshUser user) const;

    // A saved server for the user on this sshd: host "127.0.0.1", the fixture's port, a fresh
    // id, and key_path set for the key users. Nothing is stored in the vault.
    ServerConfig server(SshUser user) const;
    // Stores the password (server_{id}_pwd) / passphrase (server_{id}_passphrase) of a config.
    static void store_password(const ServerConfig& server, std::string_view password);
    static void store_passphrase(const ServerConfig& server, std::string_view passphrase);
    // Removes both of the config's secrets again.
    static void forget_secrets(const ServerConfig& server);

    // Writes an executable stand-in `name` into stub_dir().
    void add_stub(const std::string& name, const std::string& script) const;

    // Creates a throwaway local user (login shell bash, home made) with the given password and
    // returns its name, "{prefix}vctest_tmp_...{suffix}" (a prefix and suffix give directory
    // style names such as "REALM\vctest_tmp_x" or "vctest_tmp_x@realm"); remove it with
    // delete_user().
    static std::string create_user(std::string_view password, std::string_view prefix = {},
                                   std::string_view suffix = {});
    static void delete_user(const std::string& name);

    SshdFixture(const SshdFixture&) = delete;
    SshdFixture& operator=(const SshdFixture&) = delete;
    ~SshdFixture();

private:
    SshdFixture();
    void start();

    std::string dir_, bin_dir_, stub_dir_, known_hosts_;
    std::string password_, passphrase_;
    std::uint16_t port_ = 0;
    std::vector<SshdSlot> slots_;
    int sshd_pid_ = -1;   // the keeper shell that runs sshd
    int keeper_fd_ = -1;  // its input: closing it stops sshd
};

}  // namespace vc::test
