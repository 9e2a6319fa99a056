#include "ssh/keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/exec.hpp"
#include "support/async.hpp"
#include "support/sshd_fixture.hpp"
#include "support/store_files.hpp"

namespace vc {
namespace {

namespace fs = std::filesystem;

struct RunOutput {
    int status = -1;
    std::string out;
};

// Runs a fixed shell command line built by the test itself and collects its standard output.
RunOutput run(const std::string& command) {
    RunOutput r;
    FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    r.status = ::pclose(p);
    return r;
}

std::string sh_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

void write_text(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// What `ssh-keygen -lf` prints as the fingerprint (second field).
std::string keygen_fingerprint(const fs::path& pub) {
    auto r = run("ssh-keygen -lf " + sh_quote(pub.string()));
    std::istringstream in(r.out);
    std::string bits, fp;
    in >> bits >> fp;
    return fp;
}

// Points HOME at a fresh temporary directory for the duration of one test, so nothing ever
// reaches the real ~/.ssh.
class KeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        home_ = fs::temp_directory_path() /
                ("vc-keys-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(home_);
        save("HOME", saved_home_);
        save("USERPROFILE", saved_profile_);
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("USERPROFILE");
    }
    void TearDown() override {
        restore("HOME", saved_home_);
        restore("USERPROFILE", saved_profile_);
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    fs::path ssh_dir() const { return home_ / ".ssh"; }

    fs::path home_;

private:
    static void save(const char* var, std::optional<std::string>& slot) {
        if (const char* v = std::getenv(var)) slot = v;
    }
    static void restore(const char* var, const std::optional<std::string>& slot) {
        if (slot) {
            ::setenv(var, slot->c_str(), 1);
        } else {
            ::unsetenv(var);
        }
    }
    std::optional<std::string> saved_home_;
    std::optional<std::string> saved_profile_;
};

TEST_F(KeysTest, GeneratedKeyIsWhatOpenSshReads) {
    auto r = SshKeyManager::generate_key_pair("id_ed25519", "me@box", std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message;
    const auto& [key, pub_text] = r.value();
    const fs::path priv = ssh_dir() / "id_ed25519";
    const fs::path pub = ssh_dir() / "id_ed25519.pub";

    EXPECT_EQ(key.filename, "id_ed25519");
    EXPECT_EQ(key.path, priv.string());
    EXPECT_EQ(key.key_type, "ssh-ed25519");
    EXPECT_FALSE(key.has_passphrase);
    EXPECT_EQ(mode_of(ssh_dir()), 0700u);
    EXPECT_EQ(mode_of(priv), 0600u);

    // The public file is the key line, one space, the comment and one LF, and it is exactly
    // the text handed back.
    EXPECT_EQ(vc::test::file_bytes(pub), pub_text);
    ASSERT_GE(pub_text.size(), 2u);
    EXPECT_EQ(pub_text.substr(pub_text.size() - 8), " me@box\n");
    const std::string line = pub_text.substr(0, pub_text.size() - 8);
    EXPECT_EQ(line.rfind("ssh-ed25519 ", 0), 0u);

    // OpenSSH loads the private key without a passphrase and derives the same public line.
    auto derived = run("ssh-keygen -y -P '' -f " + sh_quote(priv.string()));
    EXPECT_EQ(derived.status, 0);
    EXPECT_EQ(derived.out.substr(0, line.size()), line);
    EXPECT_EQ(keygen_fingerprint(pub), key.fingerprint);
    EXPECT_EQ(key.fingerprint.rfind("SHA256:", 0), 0u);
    EXPECT_EQ(key.fingerprint.find('='), std::string::npos);

    // The armour is OpenSSH's: 70-character Base64 lines, LF line ends.
    const std::string armour = vc::test::file_bytes(priv);
    EXPECT_EQ(armour.rfind("-----BEGIN OPENSSH PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(armour.find('\r'), std::string::npos);
    EXPECT_EQ(armour.substr(armour.size() - 35), "\n-----END OPENSSH PRIVATE KEY-----\n");
    std::istringstream lines(armour);
    std::vector<std::string> body;
    for (std::string l; std::getline(lines, l);) {
        if (l.rfind("-----", 0) != 0) body.push_back(l);
    }
    ASSERT_GE(body.size(), 2u);
    for (std::size_t i = 0; i + 1 < body.size(); ++i) EXPECT_EQ(body[i].size(), 70u) << i;
    EXPECT_LE(body.back().size(), 70u);

    // Discovery sees the same key.
    auto found = SshKeyManager::discover_keys();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], key);
}

TEST_F(KeysTest, PassphraseProtectsThePrivateKey) {
    auto r = SshKeyManager::generate_key_pair("id_ed25519", "", std::string_view("s3cret pass"));
    ASSERT_TRUE(r.ok()) << r.error().message;
    const auto& [key, pub_text] = r.value();
    EXPECT_TRUE(key.has_passphrase);
    // An empty comment still leaves the space before the line end.
    EXPECT_EQ(pub_text.substr(pub_text.size() - 2), " \n");

    const fs::path priv = ssh_dir() / "id_ed25519";
    EXPECT_EQ(mode_of(priv), 0600u);
    EXPECT_NE(run("ssh-keygen -y -P '' -f " + sh_quote(priv.string())).status, 0);
    auto derived = run("ssh-keygen -y -P 's3cret pass' -f " + sh_quote(priv.string()));
    EXPECT_EQ(derived.status, 0);
    EXPECT_EQ(derived.out.substr(0, pub_text.size() - 2), pub_text.substr(0, pub_text.size() - 2));

    // Discovery reads the protection from the key's own header.
    auto found = SshKeyManager::discover_keys();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].has_passphrase);
    EXPECT_EQ(found[0].fingerprint, key.fingerprint);
}

TEST_F(KeysTest, EmptyPassphraseMeansUnencrypted) {
    auto r = SshKeyManager::generate_key_pair("work", "c", std::string_view(""));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_FALSE(r->first.has_passphrase);
    EXPECT_EQ(run("ssh-keygen -y -P '' -f " + sh_quote((ssh_dir() / "work").string())).status, 0);
}

TEST_F(KeysTest, CreatesMissingHomeAndSshDirectory) {
    const fs::path nested = home_ / "a" / "b";
    ::setenv("HOME", nested.c_str(), 1);
    auto r = SshKeyManager::generate_key_pair("k", "c", std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(fs::is_regular_file(nested / ".ssh" / "k"));
    EXPECT_TRUE(fs::is_regular_file(nested / ".ssh" / "k.pub"));
    EXPECT_EQ(mode_of(nested / ".ssh"), 0700u);
}

TEST_F(KeysTest, ExistingPrivateKeyIsLeftAlone) {
    fs::create_directories(ssh_dir());
    write_text(ssh_dir() / "mykey", "old private");
    write_text(ssh_dir() / "mykey.pub", "old public");
    auto r = SshKeyManager::generate_key_pair("mykey", "c", std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "Key file already exists at \"" + (ssh_dir() / "mykey").string() + "\"");
    EXPECT_EQ(vc::test::file_bytes(ssh_dir() / "mykey"), "old private");
    EXPECT_EQ(vc::test::file_bytes(ssh_dir() / "mykey.pub"), "old public");
}

// The files in ~/.ssh after a call, each with its bytes (a link as "-> target").
std::map<std::string, std::string> ssh_files(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        out[e.path().filename().string()] =
            e.is_symlink() ? "-> " + fs::read_symlink(e.path()).string() : vc::test::file_bytes(e.path());
    }
    return out;
}

// Both files are created new: what stands at either name (a lone .pub, a link to elsewhere)
// makes the call fail with nothing written, and the link's target keeps its bytes.
TEST_F(KeysTest, NothingIsWrittenThroughWhatIsAlreadyThere) {
    fs::create_directories(ssh_dir());
    const fs::path elsewhere = home_ / "precious";
    write_text(elsewhere, "precious bytes");
    write_text(ssh_dir() / "work.pub", "stale");
    fs::create_symlink(elsewhere, ssh_dir() / "lnk.pub");
    fs::create_symlink(home_ / "nothing-here", ssh_dir() / "dangling");
    const auto before = ssh_files(ssh_dir());
    for (const auto& [name, blocker] : {std::pair{"work", "work.pub"}, {"lnk", "lnk.pub"},
                                        {"dangling", "dangling"}}) {
        SCOPED_TRACE(name);
        auto r = SshKeyManager::generate_key_pair(name, "c", std::nullopt);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message,
                  "Key file already exists at \"" + (ssh_dir() / blocker).string() + "\"");
    }
    EXPECT_EQ(ssh_files(ssh_dir()), before);
    EXPECT_EQ(vc::test::file_bytes(elsewhere), "precious bytes");
}

// A key under a name OpenSSH reads itself would break every later ssh ("Bad configuration
// option: -----begin") or grant logins; text that ends up in a file line or cuts a secret
// short is refused whole. None of these leaves a file.
TEST_F(KeysTest, NamesOpenSshReadsAndControlCharactersAreRefused) {
    struct Case {
        std::string name, comment;
        std::optional<std::string> passphrase;
        std::string message_start;
    };
    const std::string other_key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGJ4 other";
    const std::vector<Case> cases = {
        {"config", "c", std::nullopt, "Invalid key file name \"config\": OpenSSH reads"},
        {"authorized_keys", "c", std::nullopt, "Invalid key file name \"authorized_keys\""},
        {"known_hosts", "c", std::nullopt, "Invalid key file name \"known_hosts\""},
        {"k", "me\n" + other_key, std::nullopt, "Invalid key comment"},
        {"k", "me\rthere", std::nullopt, "Invalid key comment"},
        {"k", "bell\x07", std::nullopt, "Invalid key comment"},
        {"k", "c", std::string("pass\0word", 9), "Invalid passphrase"},
        {"k", "c", std::string("pass\nword"), "Invalid passphrase"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " / " + c.comment);
        auto r = SshKeyManager::generate_key_pair(c.name, c.comment, c.passphrase);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message.rfind(c.message_start, 0), 0u) << r.error().message;
        EXPECT_EQ(r.error().message.find('\n'), std::string::npos);
    }
    EXPECT_TRUE(ssh_files(ssh_dir()).empty());
}

// A directory, a FIFO or a link out of ~/.ssh at a key's name is passed over at once (a FIFO
// used to hold the thread that answers every command); a link inside ~/.ssh is a key.
TEST_F(KeysTest, DiscoveryPassesOverWhatIsNoRegularFile) {
    const fs::path d = ssh_dir();
    fs::create_directories(d / "kept");
    ASSERT_EQ(run("ssh-keygen -q -t ed25519 -N '' -C t -f " + sh_quote((d / "id_ed25519").string())).status, 0);
    fs::create_directory(d / "id_dsa");
    ASSERT_EQ(::mkfifo((d / "id_ecdsa").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((d / "identity.pub").c_str(), 0600), 0);
    write_text(home_ / "outside_key", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    fs::create_symlink(home_ / "outside_key", d / "id_rsa");
    write_text(d / "kept" / "real", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    fs::create_symlink(d / "kept" / "real", d / "identity");

    auto found = std::async(std::launch::async, [] { return SshKeyManager::discover_keys(); });
    if (found.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // Lets a reader stuck on a FIFO go, so the test fails instead of hanging.
        for (const char* fifo : {"id_ecdsa", "identity.pub"}) {
            const int fd = ::open((d / fifo).c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
        found.wait();
        FAIL() << "discovery waited on a FIFO";
    }
    const auto keys = found.get();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].filename, "id_ed25519");
    EXPECT_EQ(keys[0].key_type, "ssh-ed25519");
    EXPECT_EQ(keys[1].filename, "identity");
    EXPECT_EQ(keys[1].key_type, "Unknown");
}

TEST_F(KeysTest, NamesThatAreNotPlainFileNamesAreRefused) {
    for (const char* name : {"", ".hidden", "..", "../escape", "sub/key", "/abs/key", "a\\b"}) {
        SCOPED_TRACE(name);
        auto r = SshKeyManager::generate_key_pair(name, "c", std::nullopt);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message.rfind("Invalid key file name \"", 0), 0u) << r.error().message;
    }
    EXPECT_FALSE(fs::exists(home_ / "escape"));
    EXPECT_FALSE(fs::exists(home_ / "escape.pub"));
    EXPECT_FALSE(fs::exists(fs::path("/abs")));
}

TEST_F(KeysTest, NoHomeDirectory) {
    ::unsetenv("HOME");
    EXPECT_FALSE(SshKeyManager::get_default_ssh_dir().has_value());
    EXPECT_TRUE(SshKeyManager::discover_keys().empty());
    auto r = SshKeyManager::generate_key_pair("k", "c", std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Could not determine home directory");

    ::setenv("USERPROFILE", home_.c_str(), 1);
    EXPECT_EQ(SshKeyManager::get_default_ssh_dir(), home_ / ".ssh");
}

TEST_F(KeysTest, MissingSshDirectoryDiscoversNothing) {
    EXPECT_TRUE(SshKeyManager::discover_keys().empty());
}

TEST_F(KeysTest, DiscoveryListsTheFiveNamesOnly) {
    const fs::path d = ssh_dir();
    fs::create_directories(d);
    const auto keygen = [&](const char* type, const char* file, const char* pass) {
        auto r = run("ssh-keygen -q -t " + std::string(type) + " -N " + sh_quote(pass) +
                     " -C test -f " + sh_quote((d / file).string()));
        ASSERT_EQ(r.status, 0) << file;
    };
    keygen("ed25519", "id_ed25519", "");
    keygen("rsa", "id_rsa", "pw");  // OpenSSH's own encrypted container: aes256-ctr + bcrypt
    keygen("ed25519", "other", "");

    // id_ecdsa: an older armoured key marked ENCRYPTED, with a public line whose type word
    // does not match its key blob.
    write_text(d / "id_ecdsa",
               "-----BEGIN EC PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"
               "DEK-Info: AES-128-CBC,00\n\nAAAA\n-----END EC PRIVATE KEY-----\n");
    const std::string other_line = vc::test::file_bytes(d / "other.pub");
    write_text(d / "id_ecdsa.pub", "ssh-rsa" + other_line.substr(other_line.find(' ')));
    // id_dsa: only the public half.
    fs::copy_file(d / "other.pub", d / "id_dsa.pub");
    // identity: no public file; "encrypted" in lower case does not count.
    write_text(d / "identity", "this key is encrypted\n");
    // Lookalikes and other files are never listed.
    fs::copy_file(d / "id_ed25519", d / "id_ed25519_old");
    write_text(d / "config", "Host *\n");
    write_text(d / "known_hosts", "");

    const auto keys = SshKeyManager::discover_keys();
    ASSERT_EQ(keys.size(), 4u);

    EXPECT_EQ(keys[0].filename, "id_ed25519");
    EXPECT_EQ(keys[0].path, (d / "id_ed25519").string());
    EXPECT_EQ(keys[0].key_type, "ssh-ed25519");
    EXPECT_EQ(keys[0].fingerprint, keygen_fingerprint(d / "id_ed25519.pub"));
    EXPECT_FALSE(keys[0].has_passphrase);

    EXPECT_EQ(keys[1].filename, "id_rsa");
    EXPECT_EQ(keys[1].key_type, "ssh-rsa");
    EXPECT_EQ(keys[1].fingerprint, keygen_fingerprint(d / "id_rsa.pub"));
    EXPECT_TRUE(keys[1].has_passphrase);

    EXPECT_EQ(keys[2].filename, "id_ecdsa");
    EXPECT_EQ(keys[2].key_type, "Unknown");
    EXPECT_EQ(keys[2].fingerprint, "Private Key");
    EXPECT_TRUE(keys[2].has_passphrase);

    EXPECT_EQ(keys[3].filename, "identity");
    EXPECT_EQ(keys[3].key_type, "Unknown");
    EXPECT_EQ(keys[3].fingerprint, "Private Key");
    EXPECT_FALSE(keys[3].has_passphrase);
}

TEST_F(KeysTest, PassphraseMarkersNeedUtf8Text) {
    const fs::path d = ssh_dir();
    fs::create_directories(d);
    write_text(d / "id_rsa", std::string("ENCRYPTED\xff\xfe", 11));
    write_text(d / "id_dsa", "ok bcrypt");
    write_text(d / "id_dsa.pub", "garbage line\n");
    const auto keys = SshKeyManager::discover_keys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].filename, "id_rsa");
    EXPECT_FALSE(keys[0].has_passphrase);
    EXPECT_EQ(keys[1].filename, "id_dsa");
    EXPECT_TRUE(keys[1].has_passphrase);
    EXPECT_EQ(keys[1].key_type, "Unknown");
}

// A generated key logs in to the loopback sshd through the program's own ssh command line.
class KeysLoginTest : public KeysTest {
protected:
    static void SetUpTestSuite() { test::SshdFixture::get(); }
    // The fresh HOME trusts the sshd's host key as the fixture's own HOME does.
    void SetUp() override {
        KeysTest::SetUp();
        fs::create_directories(ssh_dir());
        fs::permissions(ssh_dir(), fs::perms::owner_all);
        fs::copy_file(test::SshdFixture::get().known_hosts(), ssh_dir() / "known_hosts");
    }

    // Lets the generated public key log in as the fixture's key user, in this test process's
    // own sshd.
    static void authorize(const std::string& pub_text) {
        auto& sshd = test::SshdFixture::get();
        const fs::path file = fs::path(sshd.dir()) / "authorized_keys" /
                              test::SshdFixture::username(test::SshUser::Key);
        std::ofstream(file, std::ios::app) << pub_text;
    }

    static Result<SshExecResult> login_and_run(const fs::path& key, const std::string& id) {
        ServerConfig s = test::SshdFixture::get().server(test::SshUser::Key);
        s.id = id;
        s.key_path = key.string();
        return test::run_async(
            SshExecutor::exec_command(s, "echo logged-in-as-$(id -un)", std::nullopt));
    }
};

TEST_F(KeysLoginTest, GeneratedKeyLogsIn) {
    auto r = SshKeyManager::generate_key_pair("login_plain", "login@test", std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message;
    authorize(r->second);
    auto run = login_and_run(ssh_dir() / "login_plain", "keys-plain-" + std::to_string(::getpid()));
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_EQ(run->exit_code, 0) << run->stderr;
    EXPECT_EQ(run->stdout, "logged-in-as-vctest_key\n");
}

TEST_F(KeysLoginTest, GeneratedKeyWithPassphraseLogsIn) {
    const std::string passphrase = "correct horse battery";
    auto r = SshKeyManager::generate_key_pair("login_pp", "", std::string_view(passphrase));
    ASSERT_TRUE(r.ok()) << r.error().message;
    authorize(r->second);
    ServerConfig s = test::SshdFixture::get().server(test::SshUser::Key);
    s.id = "keys-pp-" + std::to_string(::getpid());
    test::SshdFixture::store_passphrase(s, passphrase);
    auto run = login_and_run(ssh_dir() / "login_pp", s.id);
    test::SshdFixture::forget_secrets(s);
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_EQ(run->exit_code, 0) << run->stderr;
    EXPECT_EQ(run->stdout, "logged-in-as-vctest_key\n");
}

}  // namespace
}  // namespace vc
