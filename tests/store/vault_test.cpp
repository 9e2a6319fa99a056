// The secrets vault with a temporary HOME: memory map, vault file, and a credential store
// that is absent (no session bus), as on a headless machine; at the end the same with a real
// keyring daemon in a session bus of the test's own.
#include "secrets/vault.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "secrets/credential_store.hpp"
#include "secrets/vault_file.hpp"
#include "store_test_util.hpp"
#include "support/full_disk.hpp"
#include "support/sshd_fixture.hpp"

namespace vc {
namespace {

namespace fs = std::filesystem;

// key31() pads or cuts these to the 31 characters a vault key has.
constexpr const char* kKeyA = "AlphaBravoCharlieDeltaEcho1234";
// This one has 32 characters and loses its last in key31(), while kKeyA has 30 and gains one X.
// Both end up at 31 and still differ.
constexpr const char* kKeyB = "FoxtrotGolfHotelIndiaJuliett5678";

// resize() does both jobs: it fills a short text with X and cuts a long one, so the result is 31
// characters for any base.
std::string key31(const char* base) {
    std::string k(base);
    k.resize(31, 'X');
    return k;
}

// Reads the raw bytes, NULs included. A file that cannot be opened gives an empty string, so a
// test that must tell missing from empty has to ask the filesystem.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the content behind the vault's back, without its lock or its scrambling; this is how
// the tests plant damaged files.
void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The mask keeps the setuid, setgid and sticky bits too, so a comparison with 0600 also fails if
// one of those is set.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::string found(std::string_view key) {
    auto s = SecretsVault::get_secret(key);
    return s ? std::string(s->view()) : "<none>";
}

// The vault is reached through static calls and finds its file through the environment, so tests
// in one process share both. The fixture gives each test its own HOME and an empty memory map;
// without that, a secret cached by one test could answer a lookup in the next.
class VaultTest : public ::testing::Test {
protected:
    // The base state is one where the file is the lasting tier. Tests that need another key, home
    // or bus change the variables after this has run.
    void SetUp() override {
        ::setenv("HOME", home_.path().c_str(), 1);
        ::unsetenv("USERPROFILE");
        ::unsetenv("VC_VAULT_KEY");
        // No session bus: the credential store must read as absent, without autolaunching one.
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("XDG_RUNTIME_DIR", home_.path().c_str(), 1);
        // Comes last here, and must happen before the test body: the map outlives the fixture
        // object.
        SecretsVault::clear_memory_for_testing();
    }
    void TearDown() override { SecretsVault::clear_memory_for_testing(); }

    // What a new process would find: nothing in memory.
    void restart() { SecretsVault::clear_memory_for_testing(); }

    fs::path dir() const { return home_.path() / ".tamsolv"; }
    fs::path file() const { return dir() / "vault.dat"; }

    // The file's JSON, unscrambled with the key now configured.
    nlohmann::json file_json() const {
        // The bytes are unmasked in a local copy, so the file on disk stays scrambled.
        std::string bytes = read_bytes(file());
        vault_file::cipher_mask(bytes.data(), bytes.size(), vault_file::scrambling_key());
        // The last argument turns off exceptions: undecodable content gives a discarded value,
        // which fails the caller's comparison instead of ending the test with a throw.
        return nlohmann::json::parse(bytes, nullptr, false);
    }

    // Finds the files the vault moved out of the way, by their name prefix. The directory must
    // exist, since the iterator throws otherwise, and the order of the result is unspecified, so
    // tests with more than one sort the contents.
    std::vector<fs::path> set_aside() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir())) {
            if (e.path().filename().string().starts_with("vault.dat.corrupt-")) {
                out.push_back(e.path());
            }
        }
        return out;
    }

    // Made with the fixture object, before SetUp, and removed with everything in it after
    // TearDown.
    store_test::TempDir home_;
};

// Follows one secret through the tiers: from memory, then from the file once memory is cleared,
// then from memory again after the file is deleted. The last step passes only if the lookup from
// the file put the secret back in the map.
TEST_F(VaultTest, StoredSecretIsFoundInMemoryThenFromTheFileAfterARestart) {
    EXPECT_TRUE(SecretsVault::store_secret("server_1_pwd", SecretString("s3cret")).ok());
    EXPECT_EQ(found("server_1_pwd"), "s3cret");

    restart();
    EXPECT_EQ(found("server_1_pwd"), "s3cret");
    // The hit was cached: it survives the file going away.
    fs::remove(file());
    EXPECT_EQ(found("server_1_pwd"), "s3cret");
    EXPECT_FALSE(SecretsVault::has_secret("server_2_pwd"));
}

TEST_F(VaultTest, FileIsPrivateAndHoldsExactlyTheScrambledJson) {
    // The value holds a newline, a quote and a two-byte UTF-8 character, to pin down how each is
    // written: the first two are escaped, the last stays as raw bytes.
    EXPECT_TRUE(SecretsVault::store_secret("k", SecretString("line\nquote\" \xc3\xa9")).ok());
    EXPECT_EQ(mode_of(dir()), 0700U);
    EXPECT_EQ(mode_of(file()), 0600U);

    const std::string bytes = read_bytes(file());
    EXPECT_EQ(bytes.find("quote"), std::string::npos) << "stored in the clear";
    std::string clear = bytes;
    vault_file::cipher_mask(clear.data(), clear.size(), vault_file::scrambling_key());
    EXPECT_EQ(clear, "{\"k\":\"line\\nquote\\\" \xc3\xa9\"}");
    // The mask changes bytes but adds none, so there is no header or padding that a reader of the
    // file would have to skip.
    EXPECT_EQ(bytes.size(), clear.size());

    vault_file::cipher_mask(clear.data(), clear.size(), vault_file::scrambling_key());
    EXPECT_EQ(clear, bytes);  // the mask is its own inverse

    // No temporary or stray files beside it but the lock.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir())) names.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"vault.dat", "vault.dat.lock"}));
}

// Both the directory and the file exist beforehand with wider modes, so setting modes only at
// creation would fail here. The file has zero bytes, which counts as an empty vault and is not
// moved aside.
TEST_F(VaultTest, ExistingWideModesAreNarrowed) {
    fs::create_directories(dir());
    ::chmod(dir().c_str(), 0755);
    write_bytes(file(), "");
    ::chmod(file().c_str(), 0644);
    EXPECT_TRUE(SecretsVault::store_secret("k", SecretString("v")).ok());
    EXPECT_EQ(mode_of(dir()), 0700U);
    EXPECT_EQ(mode_of(file()), 0600U);
    restart();
    EXPECT_EQ(found("k"), "v");
}

TEST_F(VaultTest, SecretsStoredOneAfterAnotherAllSurvive) {
    EXPECT_TRUE(SecretsVault::store_secret("server_a_pwd", SecretString("one")).ok());
    EXPECT_TRUE(SecretsVault::store_secret("server_b_pwd", SecretString("two")).ok());
    // Storing a name again replaces its value. The file must then hold two entries, not three, and
    // the neighbour written in between must survive the rewrite.
    EXPECT_TRUE(SecretsVault::store_secret("server_a_pwd", SecretString("one-changed")).ok());
    restart();
    EXPECT_EQ(found("server_a_pwd"), "one-changed");
    EXPECT_EQ(found("server_b_pwd"), "two");
    EXPECT_EQ(file_json(),
              (nlohmann::json{{"server_a_pwd", "one-changed"}, {"server_b_pwd", "two"}}));
}

TEST_F(VaultTest, DeleteRemovesOnlyThatName) {
    EXPECT_TRUE(SecretsVault::store_secret("a", SecretString("1")).ok());
    EXPECT_TRUE(SecretsVault::store_secret("b", SecretString("2")).ok());
    EXPECT_TRUE(SecretsVault::delete_secret("a").ok());
    // Checked before and after the restart, because a delete has to reach both the memory map and
    // the file; missing the second would bring the secret back at the next start.
    EXPECT_EQ(found("a"), "<none>");
    restart();
    EXPECT_EQ(found("a"), "<none>");
    EXPECT_EQ(found("b"), "2");
    EXPECT_EQ(file_json(), (nlohmann::json{{"b", "2"}}));

    // Deleting a name that was never stored succeeds and keeps the other entries.
    EXPECT_TRUE(SecretsVault::delete_secret("never-stored").ok());
    EXPECT_EQ(file_json(), (nlohmann::json{{"b", "2"}}));
}

// A delete goes through the same kind of write as a store, so it creates the directory and a file
// holding an empty object even though there was nothing to remove.
TEST_F(VaultTest, DeleteOnAFreshHomeCreatesAnEmptyVault) {
    EXPECT_TRUE(SecretsVault::delete_secret("x").ok());
    EXPECT_EQ(file_json(), nlohmann::json::object());
}

// Presence is decided by the entry, not by the length of its text; a test for emptiness anywhere
// on the path would turn this secret into a missing one.
TEST_F(VaultTest, EmptySecretCountsAsPresent) {
    EXPECT_TRUE(SecretsVault::store_secret("empty", SecretString("")).ok());
    EXPECT_TRUE(SecretsVault::has_secret("empty"));
    restart();
    EXPECT_TRUE(SecretsVault::has_secret("empty"));
    EXPECT_EQ(found("empty"), "");
}

TEST_F(VaultTest, ControlBytesAndNulRoundTripThroughTheFile) {
    // The length 7 is given because the text has a NUL at index 1: built from the pointer alone,
    // the string would end after the first letter. The seven bytes are a, NUL, b, 0x01, 0x1b, a
    // backslash and a quote.
    const std::string odd("a\0b\x01\x1b\\\"", 7);
    EXPECT_TRUE(SecretsVault::store_secret("odd", SecretString(odd)).ok());
    restart();
    EXPECT_EQ(found("odd"), odd);
}

// The bytes 0xff 0xfe are not valid UTF-8, so JSON cannot carry them. The failed store must still
// take the earlier value of that name out of the file, or a restart would bring back a secret the
// user had replaced, and it must leave the other names in place.
TEST_F(VaultTest, TextTheFileCannotHoldStaysInMemoryAndLeavesTheFileReadable) {
    EXPECT_TRUE(SecretsVault::store_secret("good", SecretString("1")).ok());
    EXPECT_TRUE(SecretsVault::store_secret("bad", SecretString("old")).ok());
    // Nothing lasting can hold it: the caller is told, and memory serves this run.
    EXPECT_FALSE(SecretsVault::store_secret("bad", SecretString("\xff\xfe")).ok());
    EXPECT_EQ(found("bad"), "\xff\xfe");
    restart();
    EXPECT_EQ(found("bad"), "<none>");  // not the stale "old"
    EXPECT_EQ(found("good"), "1");
    EXPECT_TRUE(SecretsVault::store_secret("later", SecretString("2")).ok());
    // Nothing was moved aside, which shows the file stayed decodable through the failed store.
    EXPECT_TRUE(set_aside().empty());
    EXPECT_EQ(file_json(), (nlohmann::json{{"good", "1"}, {"later", "2"}}));
}

// A file scrambled with another key looks like damage, so a lookup finds nothing in it. Only a
// write moves it, keeping its bytes, and then begins a new file. Going back to the earlier key can
// therefore still recover the secrets.
TEST_F(VaultTest, FileUnderAnotherKeyReadsEmptyAndIsMovedAsideNotOverwritten) {
    ::setenv("VC_VAULT_KEY", key31(kKeyA).c_str(), 1);
    EXPECT_TRUE(SecretsVault::store_secret("old", SecretString("kept")).ok());
    const std::string original = read_bytes(file());
    restart();

    ::setenv("VC_VAULT_KEY", key31(kKeyB).c_str(), 1);
    EXPECT_EQ(found("old"), "<none>");
    EXPECT_EQ(read_bytes(file()), original) << "a lookup must not touch the file";

    EXPECT_TRUE(SecretsVault::store_secret("new", SecretString("fresh")).ok());
    const auto aside = set_aside();
    // Must stop the test here if it fails, since the next lines index the first element.
    ASSERT_EQ(aside.size(), 1U);
    EXPECT_EQ(read_bytes(aside[0]), original);
    EXPECT_EQ(file_json(), (nlohmann::json{{"new", "fresh"}}));

    // With the old key the moved file still holds its secret.
    std::string bytes = read_bytes(aside[0]);
    const std::string a = key31(kKeyA);
    vault_file::cipher_mask(bytes.data(), bytes.size(), a);
    EXPECT_EQ(bytes, R"({"old":"kept"})");
}

TEST_F(VaultTest, DamagedOrForeignContentReadsEmpty) {
    // These go to disk as they are. The second is valid JSON but in the clear, so unmasking it
    // gives no usable vault.
    const std::vector<std::string> contents = {
        "not scrambled at all",
        R"({"k":"v"})",
        "\xff\xfe\x00\x01",
    };
    // These are masked first, so they unmask to exactly this text and test the checks that follow.
    // An array, a bare string, a number or an object as value, trailing text and invalid UTF-8 are
    // each refused; the vault takes just one object whose values are strings.
    std::vector<std::string> json_bodies = {
        R"(["k","v"])",          R"({"k":1})", R"({"k":{"x":"y"}})",
        R"({"k":"v"} trailing)", R"("k")",     "{\"k\":\"\xff\"}"};
    std::vector<std::string> all = contents;
    for (auto body : json_bodies) {
        vault_file::cipher_mask(body.data(), body.size(), vault_file::scrambling_key());
        all.push_back(body);
    }
    fs::create_directories(dir());
    for (const auto& bytes : all) {
        write_bytes(file(), bytes);
        restart();
        EXPECT_EQ(found("k"), "<none>") << "content: " << bytes;
        // A lookup leaves even an unusable file byte for byte as it was; moving it aside is left
        // to writes and to the check at the start.
        EXPECT_EQ(read_bytes(file()), bytes);
    }
}

// Two writes meet two different damaged files, the second write being a delete. Both must be kept,
// so the names given to files moved aside must not collide even when the moves follow each other
// closely.
TEST_F(VaultTest, DamagedFileIsSetAsideOnEveryWriteWithoutLoss) {
    fs::create_directories(dir());
    write_bytes(file(), "garbage-1");
    EXPECT_TRUE(SecretsVault::store_secret("a", SecretString("1")).ok());
    write_bytes(file(), "garbage-2");
    EXPECT_TRUE(SecretsVault::delete_secret("a").ok());
    auto aside = set_aside();
    std::vector<std::string> kept;
    for (const auto& p : aside) kept.push_back(read_bytes(p));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"garbage-1", "garbage-2"}));
    // The delete began a new vault after moving the damaged file, and the new one holds no
    // entries.
    EXPECT_EQ(file_json(), nlohmann::json::object());
}

// The start's look at the file: only one that cannot be decoded moves (its secrets are then
// looked for nowhere else in it), one that cannot be read at all stays, and a start without a
// vault creates nothing.
TEST_F(VaultTest, TheStartKeepsAsideOnlyAFileThatCannotBeDecoded) {
    // In each case, told says whether the check returns a notice and moved whether the file was
    // set aside. They differ for the directory: the user hears of it, but it stays where it is.
    const struct {
        const char* what;
        std::function<void(const fs::path& dir, const fs::path& file)> make;
        bool told;
        bool moved;
    } cases[] = {
        {"no vault directory", [](const fs::path&, const fs::path&) {}, false, false},
        {"zero bytes",
         [](const fs::path& d, const fs::path& f) {
             fs::create_directories(d);
             write_bytes(f, "");
         },
         false, false},
        {"a vault that decodes",
         [](const fs::path&, const fs::path&) {
             ASSERT_TRUE(SecretsVault::store_secret("k", SecretString("v")).ok());
         },
         false, false},
        {"a vault under another key",
         [](const fs::path&, const fs::path&) {
             ::setenv("VC_VAULT_KEY", key31(kKeyB).c_str(), 1);
             // Written under the second key, after which the variable is unset, so the check below
             // reads the file with the built-in key and cannot decode it.
             ASSERT_TRUE(SecretsVault::store_secret("k", SecretString("v")).ok());
             ::unsetenv("VC_VAULT_KEY");
         },
         true, true},
        {"a directory", [](const fs::path&, const fs::path& f) { fs::create_directories(f); }, true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one HOME, so each begins by clearing what the last one left, files set
        // aside included.
        fs::remove_all(dir());
        c.make(dir(), file());
        // Taken before the check, to show that a start without a vault does not create the
        // directory.
        const bool had_dir = fs::exists(dir());
        // Only a regular file has bytes to compare; the directory case keeps an empty string that
        // is not used.
        const std::string before = fs::is_regular_file(file()) ? read_bytes(file()) : "";
        restart();
        const auto told = vault_file::check_at_start();
        EXPECT_EQ(told.has_value(), c.told);
        EXPECT_EQ(fs::exists(dir()), had_dir);
        // Without the directory there is nothing more to look at, and set_aside() would throw on
        // the missing path.
        if (!had_dir) continue;
        const auto aside = set_aside();
        ASSERT_EQ(aside.size(), c.moved ? 1u : 0u);
        if (c.moved) {
            EXPECT_EQ(told->kept, aside[0]);
            EXPECT_EQ(read_bytes(aside[0]), before);
            EXPECT_FALSE(fs::exists(file()));
        } else if (fs::is_regular_file(file())) {
            EXPECT_EQ(read_bytes(file()), before);
        }
    }
}

// Zero bytes are not JSON, yet they count as a vault without entries and not as damage, so the
// store writes into place and sets nothing aside.
TEST_F(VaultTest, ZeroByteFileIsAnEmptyVault) {
    fs::create_directories(dir());
    write_bytes(file(), "");
    EXPECT_EQ(found("k"), "<none>");
    EXPECT_TRUE(SecretsVault::store_secret("k", SecretString("v")).ok());
    EXPECT_TRUE(set_aside().empty());
    restart();
    EXPECT_EQ(found("k"), "v");
}

// With a directory at the vault's path and no credential store, nothing lasting takes the secret:
// the store fails, memory serves it for this run, and the restart loses it. The directory must not
// be moved or replaced.
TEST_F(VaultTest, VaultPathThatCannotBeReadIsLeftAlone) {
    fs::create_directories(file());  // a directory where the file belongs
    EXPECT_FALSE(SecretsVault::store_secret("k", SecretString("v")).ok());
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_EQ(found("k"), "v");  // memory still serves
    restart();
    EXPECT_EQ(found("k"), "<none>");
}

TEST_F(VaultTest, WithoutAnyHomeSecretsLiveOnlyInMemory) {
    ::unsetenv("HOME");
    ::unsetenv("USERPROFILE");
    const auto stored = SecretsVault::store_secret("k", SecretString("v"));
    ASSERT_FALSE(stored.ok());
    // The whole text is compared because it tells the user how long the secret will last.
    EXPECT_EQ(stored.error().message,
              "Failed to save the secret: the vault file could not be written and no "
              "credential store took it. It is kept only until the console is closed.");
    EXPECT_EQ(found("k"), "v");
    restart();
    EXPECT_EQ(found("k"), "<none>");
    // The home directory used by the fixture is no longer named by any variable, so nothing may
    // appear in it.
    EXPECT_FALSE(fs::exists(dir()));
}

using test::FullDisk;

// The vault's home is put on a small filesystem of its own so that filling it affects nothing
// else. The first store has to come before the fill, as it is the old value that must outlive the
// failed write.
TEST_F(VaultTest, StoreOnAFullDiskFailsAndTheOldValueStays) {
    FullDisk disk(home_.path() / "full");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    ::setenv("HOME", (home_.path() / "full").c_str(), 1);
    ASSERT_TRUE(SecretsVault::store_secret("server_1_pwd", SecretString("old")).ok());
    disk.fill();

    const auto stored = SecretsVault::store_secret("server_1_pwd", SecretString("new"));
    ASSERT_FALSE(stored.ok());
    // The cause names the file and the system's reason, so a full disk can be told from other
    // failures.
    EXPECT_EQ(stored.error().cause, "vault.dat: No space left on device");
    EXPECT_EQ(found("server_1_pwd"), "new");  // this run still has it
    restart();
    // The failed write left the earlier file whole: it was neither cut short nor emptied.
    EXPECT_EQ(found("server_1_pwd"), "old");
    // A delete that cannot reach the file would let the secret come back: it says so.
    EXPECT_FALSE(SecretsVault::delete_secret("server_1_pwd").ok());
    // One the file never held is gone as it is.
    EXPECT_TRUE(SecretsVault::delete_secret("server_2_pwd").ok());
}

TEST_F(VaultTest, UserProfileServesWhenHomeIsUnset) {
    store_test::TempDir profile;
    ::unsetenv("HOME");
    ::setenv("USERPROFILE", profile.path().c_str(), 1);
    EXPECT_TRUE(SecretsVault::store_secret("k", SecretString("v")).ok());
    EXPECT_TRUE(fs::exists(profile.path() / ".tamsolv" / "vault.dat"));
    EXPECT_FALSE(fs::exists(dir()));

    // HOME wins when both are set.
    ::setenv("HOME", home_.path().c_str(), 1);
    // Memory still holds the secret stored under the other home, so it must be cleared for the
    // lookup to reach the file under HOME.
    restart();
    EXPECT_EQ(found("k"), "<none>");
}

// A HOME that is set but empty is not treated as unset: the vault's directory name is then
// resolved against the working directory.
TEST_F(VaultTest, EmptyHomeMeansRelativeToTheWorkingDirectory) {
    store_test::TempDir cwd;
    const auto previous = fs::current_path();
    fs::current_path(cwd.path());
    ::setenv("HOME", "", 1);
    EXPECT_TRUE(SecretsVault::store_secret("k", SecretString("v")).ok());
    // Goes back before the temporary directory is deleted at the end of the test; otherwise later
    // tests would run in a working directory that no longer exists.
    fs::current_path(previous);
    EXPECT_TRUE(fs::exists(cwd.path() / ".tamsolv" / "vault.dat"));
}

// Each store rewrites a file shared by all names, so two threads that read the same old content
// would drop each other's entry. The names differ across threads, so 6 threads with 15 stores each
// must leave 90 entries.
TEST_F(VaultTest, ConcurrentStoresLoseNothing) {
    constexpr int kThreads = 6;
    constexpr int kPerThread = 15;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                const auto name = "t" + std::to_string(t) + "_" + std::to_string(i);
                EXPECT_TRUE(SecretsVault::store_secret(name, SecretString("v" + name)).ok());
                (void)SecretsVault::has_secret(name);
            }
        });
    }
    // Joined before the file is read, so the count sees finished writes.
    for (auto& th : threads) th.join();
    const auto json = file_json();
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json.size(), static_cast<std::size_t>(kThreads * kPerThread));
    restart();
    EXPECT_EQ(found("t3_7"), "vt3_7");
}

// The address names a socket that does not exist, so connecting fails at once. The vault must take
// this as having no credential store and let the file alone decide success.
TEST_F(VaultTest, UnreachableSessionBusReadsAsAbsence) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS",
             ("unix:path=" + (home_.path() / "no-bus").string()).c_str(), 1);
    EXPECT_TRUE(SecretsVault::store_secret("k", SecretString("v")).ok());
    restart();
    EXPECT_EQ(found("k"), "v");  // from the file
    EXPECT_TRUE(SecretsVault::delete_secret("k").ok());
    EXPECT_EQ(found("k"), "<none>");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// A session bus of the test's own with no Secret Service on it: libsecret gets a real
// "service unknown" answer.
class PrivateSessionBus {
public:
    // Starts the daemon and waits until it prints its address, so a filled address means the bus
    // is listening. Any failure leaves the address empty, which callers check in order to skip.
    explicit PrivateSessionBus(const fs::path& dir) {
        int out[2];
        if (::pipe(out) != 0) return;
        // No service directories: nothing can be activated on this bus, so no keyring
        // daemon of the machine is ever started by the test.
        const fs::path config = dir / "session-bus.conf";
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path="
                              << (dir / "session-bus").string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
                                 "send_destination=\"*\" "
                                 "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow "
                                 "own=\"*\"/></policy></busconfig>\n";
        const std::string config_arg = "--config-file=" + config.string();
        const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=1",
                              nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The daemon prints its address to descriptor 1, which is the pipe's write end here. The
        // child closes the read end, and its error output is discarded.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv),
                           environ) != 0) {
            // After a failed spawn the pid has no defined value; -1 keeps the read loop and the
            // destructor from using it.
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // Reads up to the newline, one byte at a time. The parent has closed its own write end by
        // now, so a daemon that exits early gives end of file and the loop ends instead of
        // blocking.
        char c;
        while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
        ::close(out[0]);
    }
    // Stops the daemon and then waits for it, so no zombie stays and the socket's directory is not
    // removed under a running process.
    ~PrivateSessionBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would signal and wait for the same process a second time.
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// Here the connection works but no service owns the name, a different path from a bus that cannot
// be reached. Both restarts push the lookups past memory, so the lookup for the deleted name also
// asks the credential store.
TEST_F(VaultTest, SessionBusWithoutSecretServiceReadsAsAbsenceQuietly) {
    PrivateSessionBus bus(home_.path());
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon not available";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(SecretsVault::store_secret("k", SecretString("v")).ok());
    restart();
    const std::string from_file = found("k");
    EXPECT_TRUE(SecretsVault::delete_secret("k").ok());
    restart();
    const std::string after_delete = found("k");
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(from_file, "v");
    EXPECT_EQ(after_delete, "<none>");
    // An absent service is normal on a headless machine, so the console must print nothing about
    // it, warnings from the libraries included.
    EXPECT_EQ(printed, "");
}

// Runs in a fresh process: libsecret keeps its connection to the first bus it reached, so an
// earlier test in the same process would decide the outcome.
TEST_F(VaultTest, BusThatNeverAnswersIsGivenUpOn) {
    // In this style the child runs the test binary anew up to this statement, instead of going on
    // from a fork of the present process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Accepts connections (the kernel queues them) but never speaks.
            const fs::path socket_path = home_.path() / "silent-bus";
            const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
            if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) ||
                ::listen(listener, 64)) {
                std::fprintf(stderr, "no listener\n");
                // A separate exit code for a failed setup, so it is not mistaken for a wrong
                // result of the vault, which exits with 1.
                std::_Exit(2);
            }
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket_path.string()).c_str(), 1);
            const bool fresh = !credential_store::gave_up();
            EXPECT_TRUE(SecretsVault::store_secret("k", SecretString("v")).ok());
            restart();
            const bool from_file = found("k") == "v";
            bool none_missing = true;
            for (int i = 0; i < 20; ++i) none_missing &= !SecretsVault::has_secret("missing");
            const bool gave_up = credential_store::gave_up();
            std::fprintf(stderr, "fresh=%d from_file=%d none_missing=%d gave_up=%d\n", fresh,
                         from_file, none_missing, gave_up);
            std::_Exit(fresh && from_file && none_missing && gave_up ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "fresh=1 from_file=1 none_missing=1 gave_up=1");
}

// The same vault with a real keyring: the test re-runs itself inside `dbus-run-session`, with
// a gnome-keyring daemon whose login keyring it unlocks, and a private HOME for both.
bool inside_keyring_session() {
    const char* v = std::getenv("VC_KEYRING_TEST_INNER");
    // Only the exact value 1 counts, which the outer test sets for its child.
    return v && std::string(v) == "1";
}

// Runs the tests of VaultKeyringInSession in a child process and reports their outcome as its own.
// The child gets private directories for its data, settings and sockets, so the user's own keyring
// is not touched.
TEST(VaultKeyring, InASessionWithGnomeKeyring) {
    // Keeps the inner run from starting yet another session if it is given a wider filter.
    if (inside_keyring_session()) GTEST_SKIP() << "this is the inner run";
    for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "dbus-send"}) {
        // The shell's own lookup is used, so each tool is found on the same PATH the script will
        // use.
        if (test::run_local({"sh", "-c", std::string("command -v ") + tool}).exit_code != 0) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    store_test::TempDir home;
    fs::create_directories(home.path() / "run");
    // The runtime directory holds the session's sockets and must belong to its owner alone.
    fs::permissions(home.path() / "run", fs::perms::owner_all);
    // The daemon runs in the foreground of the session, so it ends with it; the inner run
    // starts once the keyring owns its name on the bus (activation would start a second one).
    const std::string script =
        "printf '%s' vc-test-keyring | gnome-keyring-daemon --foreground --unlock "
        "--components=secrets >/dev/null 2>&1 & keyring=$!\n"
        "i=0; until dbus-send --session --print-reply --dest=org.freedesktop.DBus "
        "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets "
        "2>/dev/null | grep -q true; do i=$((i+1)); [ $i -ge 300 ] && break; sleep 0.1; done\n"
        "\"$@\"; status=$?; kill $keyring; wait $keyring; exit $status\n";
    // The inner run must be this same binary, whatever name or working directory it was started
    // with.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::map<std::string, std::string> env = {
        {"HOME", home.path().string()},
        {"XDG_RUNTIME_DIR", (home.path() / "run").string()},
        {"XDG_DATA_HOME", (home.path() / "data").string()},
        {"XDG_CONFIG_HOME", (home.path() / "config").string()},
        {"VC_KEYRING_TEST_INNER", "1"}};
    // An absent value marks a variable that was not set, so that it is unset again afterwards and
    // not left as an empty string.
    std::map<std::string, std::optional<std::string>> saved;
    for (const auto& [k, v] : env) {
        const char* old = std::getenv(k.c_str());
        saved[k] = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv(k.c_str(), v.c_str(), 1);
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // The sh after the script becomes $0, so the binary and its filter are what "$@" expands to.
    // The script ends with the inner run's status, which makes it the exit code checked below.
    const auto r = test::run_local({"dbus-run-session", "--", "sh", "-c", script, "sh", self,
                                    "--gtest_filter=VaultKeyringInSession.*"});
    // Restored before the checks, so the environment is back for later tests whatever the inner
    // run did.
    for (const auto& [k, v] : saved) {
        if (v) {
            ::setenv(k.c_str(), v->c_str(), 1);
        } else {
            ::unsetenv(k.c_str());
        }
    }
    // The inner run's output would otherwise be lost, and with it the line of a check that failed
    // there.
    std::cout << r.out << r.err;
    EXPECT_EQ(r.exit_code, 0);
    // Also asks for the summary of the inner run, since an exit code of 0 alone does not show that
    // the tests were reached.
    EXPECT_NE(r.out.find("[  PASSED  ]"), std::string::npos);
}

// Adds a working credential store to the fixture and a switch that cuts it off. That lets the file
// and the keyring drift apart, which is the state these tests are about.
class VaultKeyringInSession : public VaultTest {
protected:
    void SetUp() override {
        if (!inside_keyring_session()) GTEST_SKIP() << "runs inside dbus-run-session only";
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        ASSERT_TRUE(bus && *bus);
        // Both variables have to be read before the base SetUp, which unsets one and points the
        // other at the new HOME.
        bus_ = bus;
        runtime_ = std::getenv("XDG_RUNTIME_DIR");
        VaultTest::SetUp();  // a fresh HOME for the vault file; it takes the bus away
        keyring_reachable(true);
    }
    void TearDown() override {
        // The connection comes back even when a test ended while it was cut off.
        keyring_reachable(true);
        VaultTest::TearDown();
    }
    // A store or delete that misses the keyring, as with no bus, a locked keyring or a slow one.
    void keyring_reachable(bool yes) {
        // The two variables change together: with the address unset, the bus library may still
        // look for a socket in the runtime directory, so that has to point to a place without one.
        if (yes) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        ::setenv("XDG_RUNTIME_DIR", yes ? runtime_.c_str() : home_.path().c_str(), 1);
    }
    // Asks the credential store directly, past memory and the file, so a test can see what the
    // keyring itself holds.
    static std::string in_keyring(std::string_view key) {
        auto s = credential_store::get_password(key);
        return s ? std::string(s->view()) : "<none>";
    }
    std::string bus_, runtime_;
};

// Each half leaves the keyring out of date by making a change while it is cut off. After the
// restart the vault must follow the newer change and put the keyring right, once by replacing the
// old value and once by removing a deleted one.
TEST_F(VaultKeyringInSession, TheNewestStoreOrDeleteWinsAfterARestart) {
    const std::string key = "server_k1_pwd";
    ASSERT_TRUE(SecretsVault::store_secret(key, SecretString("old")).ok());
    // If the keyring does not hold the first value, the later checks would prove nothing, so the
    // test stops here.
    ASSERT_EQ(in_keyring(key), "old") << "the keyring does not keep secrets";

    keyring_reachable(false);
    ASSERT_TRUE(SecretsVault::store_secret(key, SecretString("new")).ok());
    keyring_reachable(true);
    // Memory still has the newest value; clearing it makes the lookup choose between the file and
    // the keyring.
    restart();
    EXPECT_EQ(found(key), "new");
    EXPECT_EQ(in_keyring(key), "new");  // corrected

    keyring_reachable(false);
    ASSERT_TRUE(SecretsVault::delete_secret(key).ok());
    keyring_reachable(true);
    restart();
    EXPECT_EQ(found(key), "<none>");
    EXPECT_EQ(in_keyring(key), "<none>");  // removed
}

// The file can take nothing here, so the store succeeds through the keyring alone and the value
// survives a restart. Once the keyring is cut off as well, no lasting tier is left and the store
// has to fail.
TEST_F(VaultKeyringInSession, WithoutAReadableFileTheKeyringIsTheLastingTier) {
    fs::create_directories(file());  // a directory where the file belongs
    const std::string key = "server_k2_pwd";
    EXPECT_TRUE(SecretsVault::store_secret(key, SecretString("kept")).ok());
    restart();
    EXPECT_EQ(found(key), "kept");
    EXPECT_TRUE(SecretsVault::delete_secret(key).ok());
    // Shows that the delete reached the keyring and not just memory.
    restart();
    EXPECT_EQ(found(key), "<none>");

    keyring_reachable(false);
    EXPECT_FALSE(SecretsVault::store_secret(key, SecretString("lost")).ok());
}

TEST(VaultKey, EnvironmentOverridesOnlyWithAWellFormedKey) {
    ::unsetenv("VC_VAULT_KEY");
    // Read with the variable unset, to have the fallback to compare with later.
    const std::string built_in = vault_file::scrambling_key();
    EXPECT_EQ(built_in.size(), 31U);
    ::setenv("VC_VAULT_KEY", key31(kKeyB).c_str(), 1);
    EXPECT_EQ(vault_file::scrambling_key(), key31(kKeyB));
    ::setenv("VC_VAULT_KEY", "short", 1);
    // Five characters are not the 31 a key needs, so the value is ignored as a whole; it is not
    // padded, and the built-in key stays in use.
    EXPECT_EQ(vault_file::scrambling_key(), built_in);
    ::unsetenv("VC_VAULT_KEY");
}

// Each object must own its text: changing, clearing or moving from one may not show in another.
TEST(SecretStringTest, CopiesAndMovesAreIndependent) {
    SecretString a("hunter2");
    SecretString b = a;
    SecretString c(std::move(a));
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_EQ(b.view(), "hunter2");
    EXPECT_EQ(c.view(), "hunter2");
    // The byte after the seven characters is a NUL, so data() can be handed to C functions that
    // expect a terminated string.
    EXPECT_EQ(c.data()[c.size()], '\0');
    b = SecretString("other");
    EXPECT_EQ(b.view(), "other");
    c = b;
    // Clearing the source after the assignment shows that c holds a copy and does not share the
    // buffer.
    b.clear();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(c.view(), "other");
    c = c;  // self-assignment keeps the text
    EXPECT_EQ(c.view(), "other");
}

}  // namespace
}  // namespace vc
