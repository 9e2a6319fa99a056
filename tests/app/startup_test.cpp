// The data directory and the fatal start-up paths of init_app_state.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/run.hpp"
#include "app/runtime.hpp"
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
