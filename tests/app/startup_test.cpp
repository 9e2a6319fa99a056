// The data directory and the fatal start-up paths of init_app_state.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "app/runtime.hpp"
#include "secrets/vault.hpp"
#include "support/app_process.hpp"

namespace vc {
namespace {

namespace fs = std::filesystem;

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("HOME", dir_.sub("home").c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        fs::create_directories(dir_.sub("home"));
    }
    test::TempDir dir_;
};

TEST_F(StartupTest, DataDirectoryResolution) {
    EXPECT_EQ(app_data_dir(), fs::path(dir_.sub("home")) / ".config" / "com.tamsolv.desktop");
    setenv("XDG_CONFIG_HOME", dir_.sub("cfg").c_str(), 1);
    EXPECT_EQ(app_data_dir(), fs::path(dir_.sub("cfg")) / "com.tamsolv.desktop");
    // A relative or empty XDG_CONFIG_HOME is ignored, as the XDG rules say.
    setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
    EXPECT_EQ(app_data_dir(), fs::path(dir_.sub("home")) / ".config" / "com.tamsolv.desktop");
    setenv("XDG_CONFIG_HOME", "", 1);
    unsetenv("HOME");
    EXPECT_EQ(app_data_dir(), fs::path(".tamsolv"));
}

TEST_F(StartupTest, FirstStartCreatesDirectoryAndDatabase) {
    setenv("XDG_CONFIG_HOME", dir_.sub("a/b/c").c_str(), 1);
    Runtime runtime(1, 1);
    auto state = init_app_state(runtime, {});
    ASSERT_TRUE(state && state->db && state->known_hosts_store);
    EXPECT_TRUE(fs::is_regular_file(dir_.sub("a/b/c/com.tamsolv.desktop/data.db")));
    ServerConfig s;
    s.id = "kept";
    s.name = "n";
    s.host = "h";
    s.username = "u";
    ASSERT_TRUE(state->db->save_server(s));
    // A second start finds the same data.db with its data.
    auto again = init_app_state(runtime, {});
    auto servers = again->db->get_servers();
    ASSERT_TRUE(servers);
    ASSERT_EQ(servers->size(), 1u);
    EXPECT_EQ(servers->front().id, "kept");
}

// Any local user could read the server list through modes left to the umask; an install made
// that way is narrowed on the next start.
TEST_F(StartupTest, DataDirectoryAndDatabaseArePrivate) {
    const mode_t saved = ::umask(022);
    const std::string dir = dir_.sub("cfg/com.tamsolv.desktop");
    const auto mode = [](const std::string& p) {
        return fs::status(p).permissions() & fs::perms::mask;
    };
    setenv("XDG_CONFIG_HOME", dir_.sub("cfg").c_str(), 1);
    Runtime runtime(1, 1);
    {
        auto state = init_app_state(runtime, {});
        ASSERT_TRUE(state && state->db);
        EXPECT_EQ(mode(dir), fs::perms::owner_all);
        EXPECT_EQ(mode(dir + "/data.db"), fs::perms::owner_read | fs::perms::owner_write);
    }
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir + "/data.db", fs::perms::owner_read | fs::perms::owner_write |
                                          fs::perms::group_read | fs::perms::others_read);
    {
        auto state = init_app_state(runtime, {});
        ASSERT_TRUE(state && state->db);
        EXPECT_EQ(mode(dir), fs::perms::owner_all);
        EXPECT_EQ(mode(dir + "/data.db"), fs::perms::owner_read | fs::perms::owner_write);
    }
    ::umask(saved);
}

// A write killed between its temporary file and the rename leaves a scrambled copy of every
// secret of its time beside the vault, deleted ones included: the next start removes it, and
// nothing else there.
TEST_F(StartupTest, StaleVaultTemporaryFilesAreRemoved) {
    setenv("XDG_CONFIG_HOME", dir_.sub("cfg").c_str(), 1);
    const fs::path vault_dir = fs::path(dir_.sub("home")) / ".tamsolv";
    SecretsVault::clear_memory_for_testing();
    ASSERT_TRUE(SecretsVault::store_secret("server_1_pwd", SecretString("kept")).ok());
    const std::string stale_bytes = "scrambled secrets of an earlier write";
    for (const char* name : {"vault.dat.tmp-Ab12Cd", "vault.dat.tmp-zz99zz"}) {
        std::ofstream(vault_dir / name) << stale_bytes;
    }
    // A link under such a name goes too, and what it points at stays as it is.
    std::ofstream(dir_.sub("elsewhere")) << "not ours";
    fs::create_symlink(dir_.sub("elsewhere"), vault_dir / "vault.dat.tmp-link00");
    const std::vector<std::string> others = {"notes.tmp-1", "vault.dat",
                                             "vault.dat.corrupt-20260101T000000Z", "vault.dat.lock"};
    std::ofstream(vault_dir / "vault.dat.corrupt-20260101T000000Z") << "kept aside";
    std::ofstream(vault_dir / "notes.tmp-1") << "not the vault's";

    Runtime runtime(1, 1);
    auto state = init_app_state(runtime, {});
    ASSERT_TRUE(state);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(vault_dir)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, others);
    std::ifstream elsewhere(dir_.sub("elsewhere"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(elsewhere), {}), "not ours");
    SecretsVault::clear_memory_for_testing();
    auto secret = SecretsVault::get_secret("server_1_pwd");
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->view(), "kept");

    // Without a vault directory, the start makes none.
    setenv("HOME", dir_.sub("other-home").c_str(), 1);
    fs::create_directories(dir_.sub("other-home"));
    init_app_state(runtime, {});
    EXPECT_FALSE(fs::exists(dir_.sub("other-home/.tamsolv")));
}

TEST_F(StartupTest, UnresolvableDirectoryUsesRelativeFallback) {
    unsetenv("HOME");
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_.path());
    Runtime runtime(1, 1);
    auto state = init_app_state(runtime, {});
    fs::current_path(cwd);
    EXPECT_TRUE(fs::is_regular_file(dir_.sub(".tamsolv/data.db")));
}

TEST_F(StartupTest, PlainFileWhereTheDirectoryShouldBe) {
    fs::create_directories(dir_.sub("cfg"));
    std::ofstream(dir_.sub("cfg/com.tamsolv.desktop")) << "not a directory";
    setenv("XDG_CONFIG_HOME", dir_.sub("cfg").c_str(), 1);
    EXPECT_EXIT(
        {
            Runtime runtime(1, 1);
            init_app_state(runtime, {});
        },
        ::testing::ExitedWithCode(101), "^Failed to open SQLite database: ");
}

TEST_F(StartupTest, DirectoryThatCannotBeCreated) {
    fs::create_directories(dir_.sub("cfg"));
    std::ofstream(dir_.sub("cfg/blocker")) << "file";
    setenv("XDG_CONFIG_HOME", dir_.sub("cfg/blocker/deeper").c_str(), 1);
    EXPECT_EXIT(
        {
            Runtime runtime(1, 1);
            init_app_state(runtime, {});
        },
        ::testing::ExitedWithCode(101), "^Failed to create app data directory: ");
}

}  // namespace
}  // namespace vc
