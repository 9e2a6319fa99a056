// Key discovery and generation, the terminal safety check, access history and the audit,
// through the dispatcher, with HOME pointed at a private directory per test.
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "support/app_fixture.hpp"

using nlohmann::json;
using vc::test::AppFixture;
namespace fs = std::filesystem;

namespace {

// Runs key, safety, access history and audit commands by name with JSON arguments and checks the
// JSON or error that comes back. Each test gets an app whose HOME is an empty temporary directory,
// so key commands work on files the test made itself. Commands expected to succeed go through
// ok(); those expected to fail call app_->invoke directly to look at the message. sql() goes
// around the commands and changes the app's database file. HOME must be set before the app is
// built and restored only after it is destroyed.
class KeysCommands : public ::testing::Test {
protected:
    // HOME changes while no runtime thread is running: before the fixture starts its workers
    // and after they have ended.
    void SetUp() override {
        std::random_device rd;
        // The random suffix keeps test processes running at the same time out of each other's
        // directory.
        home_ = fs::temp_directory_path() / ("vc-keys-cmd-" + std::to_string(rd()));
        fs::create_directories(home_);
        // Stays empty when HOME was not set, so TearDown can unset it again instead of leaving an
        // empty string.
        if (const char* h = std::getenv("HOME")) saved_home_ = h;
        ::setenv("HOME", home_.c_str(), 1);
        app_ = std::make_unique<AppFixture>();
    }
    void TearDown() override {
        app_.reset();
        if (saved_home_) {
            ::setenv("HOME", saved_home_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        // With an error code remove_all does not throw, so a leftover file cannot fail a test that
        // passed.
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    // A failed command is recorded and yields JSON null. Its size is 0, so a caller's ASSERT on
    // the size ends the test before anything is indexed.
    json ok(std::string_view command, const json& args) const {
        auto a = app_->invoke(command, args);
        EXPECT_TRUE(a.ok()) << command << ": " << a.error().message;
        return a.ok() ? json::parse(*a) : json();
    }
    // Uses its own connection to the app's database while the app is running. A failed ASSERT in
    // here returns from this helper only; the calling test goes on.
    void sql(const std::string& statement) const {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(app_->db_path().c_str(), &db), SQLITE_OK);
        char* err = nullptr;
        const int rc = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &err);
        EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
        // The message is allocated by SQLite and must go back through sqlite3_free, which accepts
        // null.
        sqlite3_free(err);
        sqlite3_close(db);
    }

    fs::path home_;
    std::optional<std::string> saved_home_;
    // Held by pointer because it has to be built after HOME is redirected, not together with the
    // fixture's members.
    std::unique_ptr<AppFixture> app_;
};

TEST_F(KeysCommands, GeneratedKeysAreDiscovered) {
    EXPECT_EQ(ok("discover_ssh_keys", json::object()), json::array());

    // The reply is a pair: the key's record, then the public key line as text.
    const auto plain =
        ok("generate_ssh_key",
           json{{"filename", "id_ed25519"}, {"comment", "me@desk"}, {"passphrase", nullptr}});
    ASSERT_TRUE(plain.is_array());
    ASSERT_EQ(plain.size(), 2u);
    const std::string pub_path = (home_ / ".ssh" / "id_ed25519.pub").string();
    EXPECT_EQ(plain[0]["filename"], "id_ed25519");
    EXPECT_EQ(plain[0]["path"], (home_ / ".ssh" / "id_ed25519").string());
    EXPECT_EQ(plain[0]["key_type"], "ssh-ed25519");
    EXPECT_EQ(plain[0]["has_passphrase"], false);
    ASSERT_TRUE(plain[1].is_string());
    const std::string pub = plain[1];
    EXPECT_EQ(pub.rfind("ssh-ed25519 ", 0), 0u) << pub;
    EXPECT_NE(pub.find(" me@desk"), std::string::npos) << pub;
    struct stat st {};
    ASSERT_EQ(::stat((home_ / ".ssh" / "id_ed25519").c_str(), &st), 0);
    // The mask drops the file type bits; ssh refuses a private key that others can read.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Left out behaves like null; an empty passphrase is a passphrase given.
    const auto no_key = ok("generate_ssh_key", json{{"filename", "id_rsa"}, {"comment", ""}});
    ASSERT_EQ(no_key.size(), 2u);
    EXPECT_EQ(no_key[0]["has_passphrase"], false);
    const auto locked =
        ok("generate_ssh_key",
           json{{"filename", "identity"}, {"comment", "x"}, {"passphrase", "s3cret pass"}});
    ASSERT_EQ(locked.size(), 2u);
    EXPECT_EQ(locked[0]["has_passphrase"], true);

    const auto found = ok("discover_ssh_keys", json::object());
    ASSERT_EQ(found.size(), 3u) << found;
    // Whole records are compared, so discovery must describe a key exactly as generation did,
    // has_passphrase included: false here, true for the last. The order is checked too:
    // id_ed25519, id_rsa, identity.
    EXPECT_EQ(found[0], plain[0]);
    EXPECT_EQ(found[1]["filename"], "id_rsa");
    EXPECT_EQ(found[2], locked[0]);
}

TEST_F(KeysCommands, GenerationFailuresAnswerOneLine) {
    ok("generate_ssh_key", json{{"filename", "id_ed25519"}, {"comment", "a"}});
    // The first name is already taken; the others leave .ssh, name a subdirectory, start with a
    // dot or are empty.
    for (const char* name : {"id_ed25519", "../escape", "sub/key", ".hidden", ""}) {
        auto a = app_->invoke("generate_ssh_key", json{{"filename", name}, {"comment", "a"}});
        ASSERT_FALSE(a.ok()) << name;
        EXPECT_FALSE(a.error().message.empty()) << name;
        EXPECT_EQ(a.error().message.find('\n'), std::string::npos) << a.error().message;
    }
    // Taken relative to .ssh, "../escape" would land here.
    EXPECT_FALSE(fs::exists(home_ / "escape"));
    auto missing = app_->invoke("generate_ssh_key", json{{"filename", "k"}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message,
              "invalid args `comment` for command `generate_ssh_key`: command generate_ssh_key "
              "missing required key comment");
}

// In the window one thread answers every synchronous command: discovery must never wait on
// what stands at a key's name, or the next command (a ping here) waits with it.
TEST_F(KeysCommands, DiscoveryBesideADirectoryAndAFifoAnswersAndSoDoesTheNextCommand) {
    ok("generate_ssh_key", json{{"filename", "id_ed25519"}, {"comment", "a"}});
    const fs::path fifo = home_ / ".ssh" / "id_ecdsa";
    // A plain open of a FIFO for reading blocks until a writer appears, and this one has none.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(home_ / ".ssh" / "id_dsa");

    // Both commands run in turn on one other thread, so the ping is answered only once discovery
    // returns, and this thread can time out.
    auto answers = std::async(std::launch::async, [this] {
        auto keys = app_->invoke("discover_ssh_keys", json::object());
        auto pong = app_->invoke("ping", json::object());
        return std::pair{std::move(keys), std::move(pong)};
    });
    if (answers.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // Opening the write end releases a reader stuck in open, and closing it gives that reader
        // end of file, so the worker can finish. O_NONBLOCK makes this open fail instead of
        // hanging when nobody is reading.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        answers.wait();
        FAIL() << "discovery waited on the FIFO";
    }
    auto [keys, pong] = answers.get();
    ASSERT_TRUE(keys.ok()) << keys.error().message;
    const auto found = json::parse(*keys);
    ASSERT_EQ(found.size(), 1u) << found;
    EXPECT_EQ(found[0]["filename"], "id_ed25519");
    ASSERT_TRUE(pong.ok());
    // The answer is raw JSON text, hence the inner quotes.
    EXPECT_EQ(*pong, "\"pong\"");
}

TEST_F(KeysCommands, SafetyCheck) {
    const auto danger = ok("check_terminal_safety", json{{"command", "  rm -rf / "}});
    EXPECT_EQ(danger["is_destructive"], true) << danger;
    // The reported pattern comes without the spaces around the command.
    EXPECT_EQ(danger["pattern"], "rm -rf /");
    const auto empty = ok("check_terminal_safety", json{{"command", ""}});
    EXPECT_EQ(empty["is_destructive"], false) << empty;
}

TEST_F(KeysCommands, AccessHistoryFallsBackToTheSample) {
    vc::ServerConfig s;
    s.id = "srv-1";
    s.name = "one";
    s.host = "10.0.0.1";
    s.port = 22;
    s.username = "ops";
    app_->save_server(s);

    const auto sample = ok("get_access_history", json{{"serverId", "srv-1"}, {"limit", 2}});
    ASSERT_EQ(sample.size(), 6u) << sample;  // the limit is not applied to the sample
    EXPECT_EQ(ok("get_access_history", json{{"serverId", "unknown"}, {"limit", 50}}).size(), 6u);

    sql("INSERT INTO access_events (id, server_id, ts, kind, user, ip, method, success) VALUES "
        "('e1','srv-1','2026-01-01T10:00:00Z','login_success','ops','10.1.1.1','publickey',1),"
        "('e2','srv-1','2026-01-02T10:00:00Z','login_failed','root','10.1.1.2','password',0)");
    // Of the two stored events the limit of 1 keeps e2, the later one, so the newest comes first.
    const auto stored = ok("get_access_history", json{{"serverId", "srv-1"}, {"limit", 1}});
    ASSERT_EQ(stored.size(), 1u) << stored;
    EXPECT_EQ(stored[0]["id"], "e2");
    EXPECT_EQ(stored[0]["success"], false);
    // A limit of 0 selects no stored event, and that is answered with the six sample entries
    // although two events exist.
    EXPECT_EQ(ok("get_access_history", json{{"serverId", "srv-1"}, {"limit", 0}}).size(), 6u);

    // A store that cannot be read is no failure either.
    sql("DROP TABLE access_events");
    EXPECT_EQ(ok("get_access_history", json{{"serverId", "srv-1"}, {"limit", 5}}).size(), 6u);

    // A negative limit is refused as an argument, so it gives an error and not the sample, even
    // with the table gone.
    auto bad = app_->invoke("get_access_history", json{{"serverId", "srv-1"}, {"limit", -1}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message.rfind("invalid args `limit` for command `get_access_history`", 0),
              0u)
        << bad.error().message;
}

TEST_F(KeysCommands, AuditIsTheSameReportForAnyServer) {
    auto a = ok("get_security_audit", json{{"serverId", "srv-1"}});
    auto b = ok("get_security_audit", json{{"serverId", "no such server"}});
    ASSERT_TRUE(a.is_object());
    // Two empty reports would compare equal below and prove nothing.
    EXPECT_FALSE(a.empty());
    // Only the time of the report may differ between calls.
    a.erase("timestamp");
    b.erase("timestamp");
    EXPECT_EQ(a, b);
}

}  // namespace
