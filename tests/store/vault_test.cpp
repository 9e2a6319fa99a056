// The secrets vault with a temporary HOME: memory map, vault file, and a credential store
// that is absent (no session bus), as on a headless machine.
#include "secrets/vault.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "secrets/vault_file.hpp"
#include "store_test_util.hpp"

namespace vc {
namespace {

namespace fs = std::filesystem;

// key31() pads or cuts these to the 31 characters a vault key has.
constexpr const char* kKeyA = "AlphaBravoCharlieDeltaEcho1234";
constexpr const char* kKeyB = "FoxtrotGolfHotelIndiaJuliett5678";

std::string key31(const char* base) {
    std::string k(base);
    k.resize(31, 'X');
    return k;
}

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::string found(std::string_view key) {
    auto s = SecretsVault::get_secret(key);
    return s ? std::string(s->view()) : "<none>";
}

class VaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", home_.path().c_str(), 1);
        ::unsetenv("USERPROFILE");
        ::unsetenv("VC_VAULT_KEY");
        // No session bus: the credential store must read as absent, without autolaunching one.
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("XDG_RUNTIME_DIR", home_.path().c_str(), 1);
        SecretsVault::clear_memory_for_testing();
    }
    void TearDown() override { SecretsVault::clear_memory_for_testing(); }

    // What a new process would find: nothing in memory.
    void restart() { SecretsVault::clear_memory_for_testing(); }

    fs::path dir() const { return home_.path() / ".tamsolv"; }
    fs::path file() const { return dir() / "vault.dat"; }

    // The file's JSON, unscrambled with the key now configured.
    nlohmann::json file_json() const {
        std::string bytes = read_bytes(file());
        vault_file::cipher_mask(bytes.data(), bytes.size(), vault_file::scrambling_key());
        return nlohmann::json::parse(bytes, nullptr, false);
    }

    std::vector<fs::path> set_aside() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir())) {
            if (e.path().filename().string().starts_with("vault.dat.corrupt-")) {
                out.push_back(e.path());
            }
        }
        return out;
    }

    store_test::TempDir home_;
};

TEST_F(VaultTest, StoredSecretIsFoundInMemoryThenFromTheFileAfterARestart) {
    SecretsVault::store_secret("server_1_pwd", SecretString("s3cret"));
    EXPECT_EQ(found("server_1_pwd"), "s3cret");

    restart();
    EXPECT_EQ(found("server_1_pwd"), "s3cret");
    // The hit was cached: it survives the file going away.
    fs::remove(file());
    EXPECT_EQ(found("server_1_pwd"), "s3cret");
    EXPECT_FALSE(SecretsVault::has_secret("server_2_pwd"));
}

TEST_F(VaultTest, FileIsPrivateAndHoldsExactlyTheScrambledJson) {
    SecretsVault::store_secret("k", SecretString("line\nquote\" \xc3\xa9"));
    EXPECT_EQ(mode_of(dir()), 0700U);
    EXPECT_EQ(mode_of(file()), 0600U);

    const std::string bytes = read_bytes(file());
    EXPECT_EQ(bytes.find("quote"), std::string::npos) << "stored in the clear";
    std::string clear = bytes;
    vault_file::cipher_mask(clear.data(), clear.size(), vault_file::scrambling_key());
    EXPECT_EQ(clear, "{\"k\":\"line\\nquote\\\" \xc3\xa9\"}");
    EXPECT_EQ(bytes.size(), clear.size());

    vault_file::cipher_mask(clear.data(), clear.size(), vault_file::scrambling_key());
    EXPECT_EQ(clear, bytes);  // the mask is its own inverse

    // No temporary or stray files beside it but the lock.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"vault.dat", "vault.dat.lock"}));
}

TEST_F(VaultTest, ExistingWideModesAreNarrowed) {
    fs::create_directories(dir());
    ::chmod(dir().c_str(), 0755);
    write_bytes(file(), "");
    ::chmod(file().c_str(), 0644);
    SecretsVault::store_secret("k", SecretString("v"));
    EXPECT_EQ(mode_of(dir()), 0700U);
    EXPECT_EQ(mode_of(file()), 0600U);
    restart();
    EXPECT_EQ(found("k"), "v");
}

TEST_F(VaultTest, SecretsStoredOneAfterAnotherAllSurvive) {
    SecretsVault::store_secret("server_a_pwd", SecretString("one"));
    SecretsVault::store_secret("server_b_pwd", SecretString("two"));
    SecretsVault::store_secret("server_a_pwd", SecretString("one-changed"));
    restart();
    EXPECT_EQ(found("server_a_pwd"), "one-changed");
    EXPECT_EQ(found("server_b_pwd"), "two");
    EXPECT_EQ(file_json(), (nlohmann::json{{"server_a_pwd", "one-changed"}, {"server_b_pwd", "two"}}));
}

TEST_F(VaultTest, DeleteRemovesOnlyThatName) {
    SecretsVault::store_secret("a", SecretString("1"));
    SecretsVault::store_secret("b", SecretString("2"));
    SecretsVault::delete_secret("a");
    EXPECT_EQ(found("a"), "<none>");
    restart();
    EXPECT_EQ(found("a"), "<none>");
    EXPECT_EQ(found("b"), "2");
    EXPECT_EQ(file_json(), (nlohmann::json{{"b", "2"}}));

    SecretsVault::delete_secret("never-stored");
    EXPECT_EQ(file_json(), (nlohmann::json{{"b", "2"}}));
}

TEST_F(VaultTest, DeleteOnAFreshHomeCreatesAnEmptyVault) {
    SecretsVault::delete_secret("x");
    EXPECT_EQ(file_json(), nlohmann::json::object());
}

TEST_F(VaultTest, EmptySecretCountsAsPresent) {
    SecretsVault::store_secret("empty", SecretString(""));
    EXPECT_TRUE(SecretsVault::has_secret("empty"));
    restart();
    EXPECT_TRUE(SecretsVault::has_secret("empty"));
    EXPECT_EQ(found("empty"), "");
}

TEST_F(VaultTest, FileUnderAnotherKeyReadsEmptyAndIsMovedAsideNotOverwritten) {
    ::setenv("VC_VAULT_KEY", key31(kKeyA).c_str(), 1);
    SecretsVault::store_secret("old", SecretString("kept"));
    const std::string original = read_bytes(file());
    restart();

    ::setenv("VC_VAULT_KEY", key31(kKeyB).c_str(), 1);
    EXPECT_EQ(found("old"), "<none>");
    EXPECT_EQ(read_bytes(file()), original) << "a lookup must not touch the file";

    SecretsVault::store_secret("new", SecretString("fresh"));
    const auto aside = set_aside();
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
    const std::vector<std::string> contents = {
        "not scrambled at all", R"({"k":"v"})", "\xff\xfe\x00\x01",
    };
    std::vector<std::string> json_bodies = {R"(["k","v"])", R"({"k":1})", R"({"k":{"x":"y"}})",
                                            R"({"k":"v"} trailing)", R"("k")", "{\"k\":\"\xff\"}"};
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
        EXPECT_EQ(read_bytes(file()), bytes);
    }
}

TEST_F(VaultTest, DamagedFileIsSetAsideOnEveryWriteWithoutLoss) {
    fs::create_directories(dir());
    write_bytes(file(), "garbage-1");
    SecretsVault::store_secret("a", SecretString("1"));
    write_bytes(file(), "garbage-2");
    SecretsVault::delete_secret("a");
    auto aside = set_aside();
    std::vector<std::string> kept;
    for (const auto& p : aside) kept.push_back(read_bytes(p));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"garbage-1", "garbage-2"}));
    EXPECT_EQ(file_json(), nlohmann::json::object());
}

TEST_F(VaultTest, ZeroByteFileIsAnEmptyVault) {
    fs::create_directories(dir());
    write_bytes(file(), "");
    EXPECT_EQ(found("k"), "<none>");
    SecretsVault::store_secret("k", SecretString("v"));
    EXPECT_TRUE(set_aside().empty());
    restart();
    EXPECT_EQ(found("k"), "v");
}

TEST_F(VaultTest, VaultPathThatCannotBeReadIsLeftAlone) {
    fs::create_directories(file());  // a directory where the file belongs
    SecretsVault::store_secret("k", SecretString("v"));
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_EQ(found("k"), "v");  // memory still serves
    restart();
    EXPECT_EQ(found("k"), "<none>");
}

TEST_F(VaultTest, WithoutAnyHomeSecretsLiveOnlyInMemory) {
    ::unsetenv("HOME");
    ::unsetenv("USERPROFILE");
    SecretsVault::store_secret("k", SecretString("v"));
    EXPECT_EQ(found("k"), "v");
    restart();
    EXPECT_EQ(found("k"), "<none>");
    EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(VaultTest, UserProfileServesWhenHomeIsUnset) {
    store_test::TempDir profile;
    ::unsetenv("HOME");
    ::setenv("USERPROFILE", profile.path().c_str(), 1);
    SecretsVault::store_secret("k", SecretString("v"));
    EXPECT_TRUE(fs::exists(profile.path() / ".tamsolv" / "vault.dat"));
    EXPECT_FALSE(fs::exists(dir()));

    // HOME wins when both are set.
    ::setenv("HOME", home_.path().c_str(), 1);
    restart();
    EXPECT_EQ(found("k"), "<none>");
}

TEST_F(VaultTest, EmptyHomeMeansRelativeToTheWorkingDirectory) {
    store_test::TempDir cwd;
    const auto previous = fs::current_path();
    fs::current_path(cwd.path());
    ::setenv("HOME", "", 1);
    SecretsVault::store_secret("k", SecretString("v"));
    fs::current_path(previous);
    EXPECT_TRUE(fs::exists(cwd.path() / ".tamsolv" / "vault.dat"));
}

TEST_F(VaultTest, ConcurrentStoresLoseNothing) {
    constexpr int kThreads = 6;
    constexpr int kPerThread = 15;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                const auto name = "t" + std::to_string(t) + "_" + std::to_string(i);
                SecretsVault::store_secret(name, SecretString("v" + name));
                (void)SecretsVault::has_secret(name);
            }
        });
    }
    for (auto& th : threads) th.join();
    const auto json = file_json();
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json.size(), static_cast<std::size_t>(kThreads * kPerThread));
    restart();
    EXPECT_EQ(found("t3_7"), "vt3_7");
}

TEST_F(VaultTest, UnreachableSessionBusReadsAsAbsence) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home_.path() / "no-bus").string()).c_str(), 1);
    SecretsVault::store_secret("k", SecretString("v"));
    restart();
    EXPECT_EQ(found("k"), "v");  // from the file
    SecretsVault::delete_secret("k");
    EXPECT_EQ(found("k"), "<none>");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(VaultKey, EnvironmentOverridesOnlyWithAWellFormedKey) {
    ::unsetenv("VC_VAULT_KEY");
    const std::string built_in = vault_file::scrambling_key();
    EXPECT_EQ(built_in.size(), 31U);
    ::setenv("VC_VAULT_KEY", key31(kKeyB).c_str(), 1);
    EXPECT_EQ(vault_file::scrambling_key(), key31(kKeyB));
    ::setenv("VC_VAULT_KEY", "short", 1);
    EXPECT_EQ(vault_file::scrambling_key(), built_in);
    ::unsetenv("VC_VAULT_KEY");
}

TEST(SecretStringTest, CopiesAndMovesAreIndependent) {
    SecretString a("hunter2");
    SecretString b = a;
    SecretString c(std::move(a));
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_EQ(b.view(), "hunter2");
    EXPECT_EQ(c.view(), "hunter2");
    EXPECT_EQ(c.data()[c.size()], '\0');
    b = SecretString("other");
    EXPECT_EQ(b.view(), "other");
    c = b;
    b.clear();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(c.view(), "other");
    c = c;  // self-assignment keeps the text
    EXPECT_EQ(c.view(), "other");
}

}  // namespace
}  // namespace vc
