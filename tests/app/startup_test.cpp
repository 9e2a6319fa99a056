// The data directory and the fatal start-up paths of init_app_state.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "app/runtime.hpp"
#include "secrets/vault.hpp"
#include "store/db.hpp"
#include "support/app_process.hpp"

namespace vc {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

ServerConfig saved_server(const std::string& id) {
    ServerConfig s;
    s.id = id;
    s.name = "Server " + id;
    s.host = "10.0.0.5";
    s.username = "ops";
    return s;
}

std::vector<std::string> server_ids(const Database& db) {
    std::vector<std::string> ids;
    auto servers = db.get_servers();
    EXPECT_TRUE(servers.ok()) << servers.error().message;
    if (servers) {
        for (const auto& s : *servers) ids.push_back(s.id);
    }
    return ids;
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("HOME", dir_.sub("home").c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        fs::create_directories(dir_.sub("home"));
    }
    // The data directory of the app under the test's configuration home.
    fs::path data_dir() {
        setenv("XDG_CONFIG_HOME", dir_.sub("cfg").c_str(), 1);
        const fs::path d = fs::path(dir_.sub("cfg")) / "com.tamsolv.desktop";
        fs::create_directories(d);
        return d;
    }

    // data.db and its WAL as a run that ended without closing the store leaves them (the
    // window used to end with _Exit): the servers are in the WAL only.
    void leave_unclosed_store(const fs::path& dir, const std::vector<std::string>& ids) {
        const fs::path db_path = dir / "data.db";
        std::string db_bytes, wal_bytes;
        {
            auto db = Database::open(db_path.string());
            ASSERT_TRUE(db.ok()) << db.error().message;
            for (const auto& id : ids) ASSERT_TRUE(db->save_server(saved_server(id)).ok());
            db_bytes = read_file(db_path);
            wal_bytes = read_file(dir / "data.db-wal");
        }
        ASSERT_GT(wal_bytes.size(), 32u);
        write_file(db_path, db_bytes);
        write_file(dir / "data.db-wal", wal_bytes);
        fs::remove(dir / "data.db-shm");
    }

    std::vector<StartupMessage> start(Runtime& runtime) {
        std::vector<StartupMessage> said;
        state_ = init_app_state(runtime, {}, {}, {},
                                [&said](const StartupMessage& m) { said.push_back(m); });
        return said;
    }

    test::TempDir dir_;
    std::shared_ptr<AppState> state_;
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
    const std::vector<std::string> others = {
        "notes.tmp-1", "vault.dat", "vault.dat.corrupt-20260101T000000Z", "vault.dat.lock"};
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

// The window ended the process without closing the store, so data.db alone held no table;
// an orderly end now leaves everything in data.db and no journal beside it.
TEST_F(StartupTest, ClosingTheStateLeavesEverythingInDataDbAlone) {
    const fs::path dir = data_dir();
    Runtime runtime(1, 1);
    EXPECT_TRUE(start(runtime).empty());
    for (const char* id : {"a", "b"}) ASSERT_TRUE(state_->db->save_server(saved_server(id)).ok());
    ASSERT_TRUE(state_->known_hosts_store->trust_host_key("h", 22, "ssh-ed25519", "SHA256:x").ok());
    close_app_state(*state_);
    EXPECT_FALSE(fs::exists(dir / "data.db-wal"));
    // Later calls fail instead of touching a closed connection.
    auto late = state_->db->get_servers();
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().message, "the store is closed");
    EXPECT_FALSE(state_->known_hosts_store->list_known_hosts().ok());

    const fs::path copy = fs::path(dir_.sub("copy.db"));
    fs::copy_file(dir / "data.db", copy);
    auto alone = Database::open(copy.string());
    ASSERT_TRUE(alone.ok()) << alone.error().message;
    EXPECT_EQ(server_ids(*alone), (std::vector<std::string>{"a", "b"}));
}

// What a run that was killed leaves is read as it is, journal included, with nothing to report.
TEST_F(StartupTest, AnUnclosedStoreIsReadWithItsJournal) {
    const fs::path dir = data_dir();
    leave_unclosed_store(dir, {"a", "b"});
    Runtime runtime(1, 1);
    EXPECT_TRUE(start(runtime).empty());
    EXPECT_EQ(server_ids(*state_->db), (std::vector<std::string>{"a", "b"}));
}

// A store SQLite cannot use is never begun anew over: its files are moved aside, the console
// starts with an empty store, and the notice names the reason and where the files are.
TEST_F(StartupTest, AnUnusableStoreIsKeptAsideAndReported) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
        std::string reason;
        bool with_journal;  // whether the damage leaves the journal in place
    };
    const auto flip = [](const fs::path& p, std::size_t at) {
        std::string bytes = read_file(p);
        bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
        write_file(p, bytes);
    };
    const std::vector<Case> cases = {
        {"journal header checksum", [&](const fs::path& d) { flip(d / "data.db-wal", 24); },
         "The journal data.db-wal is damaged: its header does not check.", true},
        {"journal magic", [&](const fs::path& d) { flip(d / "data.db-wal", 0); },
         "The journal data.db-wal is damaged: its header does not check.", true},
        {"journal without its database", [](const fs::path& d) { write_file(d / "data.db", ""); },
         "The journal data.db-wal has no database beside it.", true},
        {"not a database",
         [](const fs::path& d) {
             fs::remove(d / "data.db-wal");
             write_file(d / "data.db", std::string(5000, 'x'));
         },
         "data.db is not an SQLite database.", false},
        {"damaged first page",
         [](const fs::path& d) {
             fs::remove(d / "data.db-wal");
             std::string bytes = read_file(d / "data.db");
             for (std::size_t i = 100; i < 4096; ++i) bytes[i] = static_cast<char>(0xA5);
             write_file(d / "data.db", bytes);
         },
         "data.db cannot be read: ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = data_dir();
        leave_unclosed_store(dir, {"a"});
        if (std::string(c.what) == "damaged first page") {
            // A database with its tables in the file itself, as an orderly end leaves it.
            Runtime r(1, 1);
            start(r);
            close_app_state(*state_);
            state_.reset();
        }
        c.damage(dir);
        const std::string db_before = read_file(dir / "data.db");
        const std::string wal_before = c.with_journal ? read_file(dir / "data.db-wal") : "";

        Runtime runtime(1, 1);
        const auto said = start(runtime);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_FALSE(said[0].fatal);
        EXPECT_EQ(said[0].text, "The saved data could not be read");
        EXPECT_EQ(said[0].detail.rfind(c.reason, 0), 0u) << said[0].detail;
        EXPECT_NE(said[0].detail.find("The console starts with an empty server list."),
                  std::string::npos);
        // The files are where the notice says, byte for byte, the journal beside its database
        // under the name SQLite looks for.
        std::vector<fs::path> kept;
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename();
            if (name.starts_with("data.db.corrupt-") && !name.ends_with("-shm") &&
                fs::file_size(e.path()) > 0) {
                kept.push_back(e.path());
            }
        }
        ASSERT_EQ(kept.size(), (db_before.empty() ? 0u : 1u) + (wal_before.empty() ? 0u : 1u));
        for (const auto& k : kept) {
            const bool journal = k.string().ends_with("-wal");
            EXPECT_EQ(read_file(k), journal ? wal_before : db_before) << k;
            EXPECT_NE(said[0].detail.find(k.string()), std::string::npos) << said[0].detail;
            if (journal && !db_before.empty()) {
                EXPECT_TRUE(fs::exists(k.string().substr(0, k.string().size() - 4))) << k;
            }
        }
        // A fresh store in its place, private as ever, and a later start finds nothing wrong.
        EXPECT_EQ(server_ids(*state_->db), std::vector<std::string>{});
        EXPECT_EQ(fs::status(dir / "data.db").permissions() & fs::perms::mask,
                  fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_TRUE(state_->db->save_server(saved_server("new")).ok());
        close_app_state(*state_);
        EXPECT_TRUE(start(runtime).empty());
        EXPECT_EQ(server_ids(*state_->db), std::vector<std::string>{"new"});
        close_app_state(*state_);
        state_.reset();
        fs::remove_all(dir);
    }
}

// A store that cannot be opened at all (here a directory where data.db belongs) ends the start
// as before, and says so in a window too: the reason and the file.
TEST_F(StartupTest, AStoreThatCannotBeOpenedIsShownBeforeTheEnd) {
    const fs::path dir = data_dir();
    fs::create_directories(dir / "data.db");
    EXPECT_EXIT(
        {
            Runtime runtime(1, 1);
            init_app_state(runtime, {}, {}, {}, [](const StartupMessage& m) {
                std::cerr << "shown " << m.fatal << " [" << m.title << "] [" << m.text << "] ["
                          << m.detail << "]" << std::endl;
            });
        },
        ::testing::ExitedWithCode(101),
        "^Failed to open SQLite database: [^\n]+\nshown 1 \\[Veltor Console cannot start\\] "
        "\\[Failed to open SQLite database\\] \\[[^\n]+\n\nFile: " +
            (dir / "data.db").string() + "\\]");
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
