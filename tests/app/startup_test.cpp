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
#include "support/store_files.hpp"

namespace vc {
namespace {

namespace fs = std::filesystem;

using test::file_bytes;
using test::server_ids;
using test::stored_server;
using test::write_bytes;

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
    for (const char* id : {"a", "b"}) ASSERT_TRUE(state_->db->save_server(stored_server(id)).ok());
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
    test::leave_store_in_journal(dir / "data.db", {}, {"a", "b"});
    Runtime runtime(1, 1);
    EXPECT_TRUE(start(runtime).empty());
    EXPECT_EQ(server_ids(*state_->db), (std::vector<std::string>{"a", "b"}));
}

// A store SQLite cannot use, or another program's database, is never begun anew over or
// changed: its files are moved aside, the console starts with an empty store, and the notice
// names the reason and where the files are.
TEST_F(StartupTest, AnUnusableStoreIsKeptAsideAndReported) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
        std::string reason;
        bool with_journal;  // whether the damage leaves the journal in place
    };
    const std::vector<Case> cases = {
        {"damaged journal frame before committed ones",
         [](const fs::path& d) {
             const auto frames = test::journal_frames(d / "data.db-wal");
             test::flip_byte(d / "data.db-wal", frames.page_byte(frames.count / 2));
         },
         "The journal data.db-wal is damaged: frame ", true},
        {"journal without its database", [](const fs::path& d) { write_bytes(d / "data.db", ""); },
         "The journal data.db-wal has no database beside it.", true},
        {"not a database",
         [](const fs::path& d) {
             fs::remove(d / "data.db-wal");
             write_bytes(d / "data.db", std::string(5000, 'x'));
         },
         "data.db is not an SQLite database.", false},
        {"damaged first page",
         [](const fs::path& d) {
             fs::remove(d / "data.db-wal");
             std::string bytes = file_bytes(d / "data.db");
             for (std::size_t i = 100; i < 4096; ++i) bytes[i] = static_cast<char>(0xA5);
             write_bytes(d / "data.db", bytes);
         },
         "data.db cannot be read: ", false},
        {"another program's database",
         [](const fs::path& d) {
             fs::remove(d / "data.db-wal");
             fs::remove(d / "data.db");
             test::run_sql(d / "data.db", test::kForeignTables);
         },
         "data.db was written by another program: its tables are not the console's.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = data_dir();
        test::leave_store_in_journal(dir / "data.db", {}, test::numbered_ids("s", 40));
        if (std::string(c.what) == "damaged first page") {
            // A database with its tables in the file itself, as an orderly end leaves it.
            Runtime r(1, 1);
            start(r);
            close_app_state(*state_);
            state_.reset();
        }
        c.damage(dir);
        const std::string db_before = file_bytes(dir / "data.db");
        const std::string wal_before = c.with_journal ? file_bytes(dir / "data.db-wal") : "";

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
        const auto kept = test::kept_aside(dir);
        ASSERT_EQ(kept.size(), (db_before.empty() ? 0u : 1u) + (wal_before.empty() ? 0u : 1u));
        for (const auto& k : kept) {
            const bool journal = k.string().ends_with("-wal");
            EXPECT_EQ(file_bytes(k), journal ? wal_before : db_before) << k;
            EXPECT_NE(said[0].detail.find(k.string()), std::string::npos) << said[0].detail;
            if (journal && !db_before.empty()) {
                EXPECT_TRUE(fs::exists(k.string().substr(0, k.string().size() - 4))) << k;
            }
        }
        // A fresh store in its place, private as ever, and a later start finds nothing wrong.
        EXPECT_EQ(server_ids(*state_->db), std::vector<std::string>{});
        EXPECT_EQ(fs::status(dir / "data.db").permissions() & fs::perms::mask,
                  fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_TRUE(state_->db->save_server(stored_server("new")).ok());
        close_app_state(*state_);
        EXPECT_TRUE(start(runtime).empty());
        EXPECT_EQ(server_ids(*state_->db), std::vector<std::string>{"new"});
        close_app_state(*state_);
        state_.reset();
        fs::remove_all(dir);
    }
}

// A journal whose header does not check holds nothing SQLite can use: the start keeps it aside
// and goes on with the servers data.db holds, saying that later changes may be missing.
TEST_F(StartupTest, AJournalWithADamagedHeaderIsKeptAsideAndDataDbOpens) {
    const fs::path dir = data_dir();
    const auto checkpointed = test::numbered_ids("c", 12);
    test::leave_store_in_journal(dir / "data.db", checkpointed, test::numbered_ids("j", 3));
    test::flip_byte(dir / "data.db-wal", 24);
    const std::string wal_before = file_bytes(dir / "data.db-wal");

    Runtime runtime(1, 1);
    const auto said = start(runtime);
    ASSERT_EQ(said.size(), 1u);
    const auto kept = test::kept_aside(dir);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(file_bytes(kept[0]), wal_before);
    EXPECT_FALSE(said[0].fatal);
    EXPECT_EQ(said[0].text, "Recent changes to the saved data may be missing");
    EXPECT_EQ(said[0].detail,
              "The journal data.db-wal is damaged: its header does not check.\n\nThe console "
              "starts with what data.db holds; changes made since its last checkpoint may be "
              "missing. The journal was kept as:\n" +
                  kept[0].string());
    EXPECT_EQ(server_ids(*state_->db), checkpointed);
    close_app_state(*state_);
    EXPECT_TRUE(start(runtime).empty());
    EXPECT_EQ(server_ids(*state_->db), checkpointed);
}

// A vault file that cannot be decoded read as empty, so every saved password seemed gone
// without a word until the next write moved it: the start keeps it aside at once and says so,
// in the store's notice when the store has something to tell too. One that cannot be read at
// all is left where it is, and said.
TEST_F(StartupTest, AVaultThatCannotBeReadIsToldAtStart) {
    const fs::path vault_dir = fs::path(dir_.sub("home")) / ".tamsolv";
    const fs::path vault = vault_dir / "vault.dat";
    const struct {
        const char* what;
        bool damaged_store;
        bool directory;  // a directory where the file belongs
        std::string text;
    } cases[] = {
        {"garbage", false, false, "The saved passwords could not be read"},
        {"garbage beside a damaged store", true, false, "The saved data could not be read"},
        {"a directory", false, true, "The saved passwords could not be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = data_dir();
        fs::remove_all(vault_dir);
        fs::create_directories(vault_dir);
        const std::string garbage = "scrambled with some other key";
        if (c.directory) {
            fs::create_directories(vault);
        } else {
            write_bytes(vault, garbage);
        }
        if (c.damaged_store) write_bytes(dir / "data.db", std::string(5000, 'x'));
        SecretsVault::clear_memory_for_testing();

        Runtime runtime(1, 1);
        const auto said = start(runtime);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].text, c.text);
        const std::string& detail = said[0].detail;
        std::vector<fs::path> kept;
        for (const auto& e : fs::directory_iterator(vault_dir)) {
            if (e.path().filename().string().starts_with("vault.dat.corrupt-")) {
                kept.push_back(e.path());
            }
        }
        if (c.directory) {
            EXPECT_TRUE(kept.empty());
            EXPECT_TRUE(fs::is_directory(vault));
            EXPECT_EQ(detail,
                      "vault.dat cannot be read: it is not a regular file.\n\nSaved passwords "
                      "and passphrases are not read from it, and new ones are not written to it.");
            fs::remove_all(dir);
            continue;
        }
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(file_bytes(kept[0]), garbage);
        EXPECT_FALSE(fs::exists(vault));
        const std::string vault_part =
            "vault.dat cannot be decoded: it is damaged, or it was written with another "
            "scrambling key.\n\nThe passwords and passphrases saved in it may have to be "
            "entered again. The old file was kept as:\n" +
            kept[0].string();
        if (c.damaged_store) {
            EXPECT_EQ(detail.rfind("data.db is not an SQLite database.", 0), 0u) << detail;
            EXPECT_TRUE(detail.ends_with("\n\n" + vault_part)) << detail;
        } else {
            EXPECT_EQ(detail, vault_part);
        }
        // A password saved now starts a new file and leaves the kept one as it was.
        ASSERT_TRUE(SecretsVault::store_secret("server_1_pwd", SecretString("new")).ok());
        EXPECT_EQ(file_bytes(kept[0]), garbage);
        close_app_state(*state_);
        EXPECT_TRUE(start(runtime).empty());
        close_app_state(*state_);
        state_.reset();
        fs::remove(kept[0]);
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
