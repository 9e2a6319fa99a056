// The dispatcher against a real data.db in a temporary directory: exact name matching, argument
// decoding in table order with its error texts, sync and async answers, find_server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands/find_server.hpp"
#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "app/terminal_events.hpp"
#include "secrets/vault.hpp"
#include "support/app_process.hpp"

namespace vc {
namespace {

using nlohmann::json;
using shell::Reply;

// Builds an application state by hand around a fresh database and sends requests through
// handle_invoke, as the page would. call() turns the reply callback into a blocking answer;
// value() and error() sit on top of it, check which kind of answer came back, and return the
// parsed JSON or the error text. Most tests use only these helpers, while a few call
// handle_invoke, find_server or the terminal emitter directly. All of them go through state_,
// which SetUp fills anew for each test, so no records carry over between tests.
class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The vault file lives under HOME: keep it inside this test's directory.
        setenv("HOME", dir_.path().c_str(), 1);
        // The vault's memory is reached through a static call and does not belong to this fixture,
        // so secrets from an earlier test in the same process are dropped here.
        SecretsVault::clear_memory_for_testing();
        const std::string path = dir_.sub("data.db");
        // Both stores open the same file. A failed ASSERT here leaves SetUp, and the test body is
        // then not run, so no test meets a half-built state.
        auto db = Database::open(path);
        ASSERT_TRUE(db) << db.error().message;
        auto known = KnownHostsStore::open(path);
        ASSERT_TRUE(known) << known.error().message;
        auto s = std::make_shared<AppState>();
        s->db = std::make_shared<Database>(std::move(db).value());
        s->known_hosts_store = std::make_shared<KnownHostsStore>(std::move(known).value());
        s->pty_manager = std::make_shared<PtySessionManager>();
        // The state only borrows the runtime; the fixture owns it and must outlive its use.
        s->runtime = &runtime_;
        // The lock is needed because events may be emitted from a thread other than the one
        // reading events_. The lambda holds this, so it must not be called after the fixture is
        // gone.
        s->emit_event = [this](std::string event, std::string payload) {
            std::lock_guard lock(events_mutex_);
            events_.emplace_back(std::move(event), std::move(payload));
        };
        // Comes after the assignment above because the emitter is handed emit_event as it stands
        // now; earlier it would receive an empty function.
        s->terminal_events = std::make_shared<PageTerminalEmitter>(s->emit_event);
        state_ = s;
    }

    // Sends one request and waits for its answer (synchronous ones answer inside the call).
    std::optional<Reply> call(std::string_view cmd, const json& args = json::object()) {
        // Held through a shared_ptr so that the callback can keep the promise alive by itself and
        // the lambda stays copyable, which a promise captured by value would prevent.
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        const bool handled = handle_invoke(
            state_, cmd, args, [promise](Reply r) { promise->set_value(std::move(r)); });
        // Must come before get(): an unhandled name never runs the callback, and since this
        // function still holds the promise, the wait would not end.
        if (!handled) return std::nullopt;
        return future.get();
    }

    // Uses EXPECT because ASSERT cannot return from a non-void function. On failure the test is
    // marked failed and null is returned, so the caller goes on. A command that succeeds with
    // nothing to say also gives null, but without a recorded failure.
    json value(std::string_view cmd, const json& args = json::object()) {
        auto r = call(cmd, args);
        EXPECT_TRUE(r && r->ok) << cmd << ": " << (r ? r->text : "not handled");
        return r && r->ok ? json::parse(r->text) : json();
    }

    // The mirror of value(): a success or an unhandled name is recorded as a failure and gives an
    // empty string.
    std::string error(std::string_view cmd, const json& args = json::object()) {
        auto r = call(cmd, args);
        EXPECT_TRUE(r && !r->ok) << cmd << " answered " << (r ? r->text : "not handled");
        return r && !r->ok ? r->text : std::string();
    }

    // A complete, valid record in which only the id and the name depend on the argument. Tests
    // change single fields of it, and since unset fields are explicit nulls it can be compared
    // whole with what get_servers returns.
    static json server(const std::string& id) {
        return {{"id", id},
                {"name", "Web " + id},
                {"host", "10.0.0.5"},
                {"port", 22},
                {"username", "ops"},
                {"auth_type", "password"},
                {"key_path", nullptr},
                {"group_name", nullptr},
                {"color_tag", nullptr},
                {"pinned", false},
                {"os_type", nullptr},
                {"created_at", "2026-01-02T03:04:05Z"},
                {"last_accessed_at", nullptr}};
    }

    // The order of these members matters, as they are destroyed from the bottom up: state_ is
    // released first, then the runtime, and only then the event list, its mutex and the directory
    // that holds the database.
    test::TempDir dir_;
    std::mutex events_mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
    Runtime runtime_{2, 1};
    std::shared_ptr<const AppState> state_;
};

TEST_F(DispatcherTest, TableHasTheFortyTwoCommands) {
    const auto table = command_table();
    ASSERT_EQ(table.size(), 42u);
    std::set<std::string_view> names;
    std::size_t async = 0;
    for (const auto& c : table) {
        // The set drops duplicates, so a size of 42 below proves that no two entries share a name.
        names.insert(c.name);
        EXPECT_GE(c.name.size(), 4u) << c.name;
        EXPECT_LE(c.name.size(), 22u) << c.name;
        if (c.mode == CommandMode::Async) ++async;
    }
    EXPECT_EQ(names.size(), 42u);
    EXPECT_EQ(async, 22u);
    // Pins the table order at both ends and at one entry between; inserting or moving a command
    // shifts these indices.
    EXPECT_EQ(table[0].name, "ping");
    EXPECT_EQ(table[41].name, "run_network_diagnostic");
    EXPECT_EQ(table[18].name, "resize_pty_session");
    EXPECT_EQ(table[18].mode, CommandMode::Sync);
}

TEST_F(DispatcherTest, EveryCommandIsRouted) {
    // With no arguments every command answers: its value, or an error of its own or of the
    // argument decoding; none is left to the shell.
    for (const auto& c : command_table()) {
        auto r = call(c.name);
        // An empty optional means handle_invoke did not know the name. ASSERT is required here
        // because r is dereferenced next.
        ASSERT_TRUE(r.has_value()) << c.name;
        if (!r->ok) {
            EXPECT_FALSE(r->text.empty()) << c.name;
        }
    }
}

TEST_F(DispatcherTest, NamesMatchExactly) {
    EXPECT_EQ(value("ping"), "pong");
    // One character longer than the longest name that the table test allows, 22.
    const std::string long_name(23, 'x');
    for (std::string_view name : std::initializer_list<std::string_view>{
             "Ping", "PING", " ping", "ping ", "ping\n", "pin", "", "get_Servers", "get_servers ",
             "getservers", "run_network_diagnostics", std::string_view(long_name), "plugin:ping"}) {
        bool called = false;
        // Called directly instead of through call(), because the test must also see that a refused
        // name leaves the callback unused.
        EXPECT_FALSE(handle_invoke(state_, name, json::object(), [&](Reply) { called = true; }))
            << "[" << name << "]";
        EXPECT_FALSE(called) << "[" << name << "]";
    }
    // Length 5 keeps the trailing NUL. A comparison that stopped at the NUL would take this for
    // "ping".
    const std::string with_nul("ping\0", 5);
    EXPECT_FALSE(handle_invoke(state_, with_nul, json::object(), [](Reply) {}));
}

// The texts are compared in full, since they name the key, the command and the expected type. For
// the port, 70000 is above the u16 maximum of 65535 and -1 is below zero, and both give the same
// "invalid value" wording. The case that sends only a bad port reports the missing host, which
// comes first in the table.
TEST_F(DispatcherTest, ArgumentErrors) {
    const struct {
        std::string_view cmd;
        json args;
        std::string expected;
    } cases[] = {
        {"save_server", json::object(),
         "invalid args `server` for command `save_server`: command save_server missing required "
         "key server"},
        {"delete_server",
         {{"id", 5}},
         "invalid args `id` for command `delete_server`: invalid type: integer `5`, expected a "
         "string"},
        {"trust_host_key",
         {{"host", "h"}, {"port", 70000}, {"keyType", "k"}, {"fingerprint", "f"}},
         "invalid args `port` for command `trust_host_key`: invalid value: integer `70000`, "
         "expected u16"},
        {"trust_host_key",
         {{"host", "h"}, {"port", -1}, {"keyType", "k"}, {"fingerprint", "f"}},
         "invalid args `port` for command `trust_host_key`: invalid value: integer `-1`, "
         "expected u16"},
        // Decoded in table order: the first failing key is the one reported.
        {"trust_host_key",
         {{"port", 70000}},
         "invalid args `host` for command `trust_host_key`: command trust_host_key missing "
         "required key host"},
        {"store_secret",
         {{"keyRef", "k"}},
         "invalid args `secret` for command `store_secret`: command store_secret missing "
         "required key secret"},
        // Asynchronous commands decode inside their task, with the same texts.
        {"get_processes", json::object(),
         "invalid args `serverId` for command `get_processes`: command get_processes missing "
         "required key serverId"},
        {"kill_process",
         {{"serverId", "s"}, {"pid", 1}, {"signal", 9}},
         "invalid args `force` for command `kill_process`: command kill_process missing "
         "required key force"},
    };
    // One loop serves both modes, because call() waits for the answer wherever the decoding takes
    // place.
    for (const auto& c : cases) EXPECT_EQ(error(c.cmd, c.args), c.expected) << c.cmd;
    // Nothing was stored by the rejected trust_host_key calls.
    EXPECT_EQ(value("list_known_hosts"), json::array());
}

TEST_F(DispatcherTest, OptionalNullAndAbsentAreTheSame) {
    // No server "s" is saved, so a request whose arguments decode reaches the lookup.
    const std::string expected = "Server not found";
    EXPECT_EQ(error("exec_ssh_command", {{"serverId", "s"}, {"command", "ls"}}), expected);
    EXPECT_EQ(error("exec_ssh_command", {{"serverId", "s"}, {"command", "ls"}, {"cwd", nullptr}}),
              expected);
    // A number is neither a string nor null, so decoding fails before the lookup. Only the
    // difference is checked; the exact text is left open.
    EXPECT_NE(error("exec_ssh_command", {{"serverId", "s"}, {"command", "ls"}, {"cwd", 3}}),
              expected);
}

TEST_F(DispatcherTest, ServerRoundTrip) {
    EXPECT_EQ(value("get_servers"), json::array());
    // Commands with nothing to return answer JSON null, which is compared here with nullptr.
    EXPECT_EQ(value("save_server", {{"server", server("srv-1")}}), nullptr);
    const json list = value("get_servers");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], "srv-1");
    EXPECT_EQ(list[0]["host"], "10.0.0.5");
    EXPECT_EQ(value("delete_server", {{"id", "srv-1"}}), nullptr);
    EXPECT_EQ(value("get_servers"), json::array());
    // Deleting what is not there is not an error.
    EXPECT_EQ(value("delete_server", {{"id", "never-saved"}}), nullptr);
}

// The wizard's "Windows Server" is the record's os_type: a restart (a new store on the same file)
// answers the record exactly as it was saved, so the Windows tab and the edit dialog keep it.
TEST_F(DispatcherTest, ServerKindLastsAcrossARestart) {
    json windows = server("win-1");
    windows["os_type"] = "windows";
    json linux_box = server("lin-1");
    linux_box["os_type"] = "linux";
    ASSERT_EQ(value("save_server", {{"server", windows}}), nullptr);
    ASSERT_EQ(value("save_server", {{"server", linux_box}}), nullptr);
    ASSERT_EQ(value("save_server", {{"server", server("none-1")}}), nullptr);

    // Opens a second store on the same file, so the records must be read back from what the first
    // store wrote and not from its memory.
    auto db = Database::open(dir_.sub("data.db"));
    ASSERT_TRUE(db) << db.error().message;
    // state_ points to a const AppState, so the state is copied, the copy gets the new store, and
    // the pointer is swapped. Everything else, such as the runtime and the emitter, stays shared
    // with the old state.
    auto restarted = std::make_shared<AppState>(*state_);
    restarted->db = std::make_shared<Database>(std::move(db).value());
    state_ = restarted;
    // The records come back as lin-1, none-1, win-1, although win-1 was saved first. Comparing
    // them whole also shows that an os_type of null stays null.
    EXPECT_EQ(value("get_servers"), json::array({linux_box, server("none-1"), windows}));
}

TEST_F(DispatcherTest, SaveServerRefusesControlCharactersInHostUserAndName) {
    // A good record is stored first under the id that the bad ones reuse, so a refused save that
    // wrote anyway would show up in the check at the end.
    ASSERT_EQ(value("save_server", {{"server", server("srv-1")}}), nullptr);
    struct Case {
        const char* field;
        // A std::string and not a char pointer, because one case has a NUL in the middle.
        std::string text;
        const char* error;
    };
    const char* host_error = "Invalid host: control characters are not allowed";
    const char* user_error = "Invalid username: control characters are not allowed";
    const char* invisible_error =
        "Invalid host: invisible or direction-changing characters are not allowed";
    // Some literals are split in two because a hex escape takes every hex digit that follows:
    // "\x9b31m" would be read as one oversized escape. The C1 controls are two bytes in UTF-8,
    // such as c2 9b for U+009B, so looking only for bytes below 0x20 would miss them.
    const Case cases[] = {
        // What a crafted file used: wipe the line, then draw a link.
        {"host", "10.0.0.5\x1b[2K\r\x1b]8;;https://example.invalid\x07here\x1b]8;;\x07",
         host_error},
        {"host", "a\nb", host_error},
        {"host", "a\tb", host_error},
        {"host", std::string("a\0b", 3), host_error},
        {"host", "a\x7f", host_error},
        {"host",
         "a\xc2\x9b"
         "31m",
         host_error},  // C1 CSI
        {"username", "ops\x1b[8m", user_error},
        {"username", "ops\r", user_error},
        {"username", "ops\xc2\x85", user_error},  // C1 NEL
        // The sidebar drew "evil[2Jname".
        {"name", "evil\x1b[2Jname", "Invalid name: control characters are not allowed"},
        {"name", "ring\x07", "Invalid name: control characters are not allowed"},
        // Hosts that look like another: a zero-width space, a right-to-left override, a
        // byte order mark, a left-to-right isolate, a soft hyphen.
        {"host", "10.0.0.5\xe2\x80\x8b", invisible_error},
        {"host", "moc.\xe2\x80\xaelpmaxe", invisible_error},
        {"host", "\xef\xbb\xbf" "10.0.0.5", invisible_error},
        {"host", "db\xe2\x81\xa6" "1", invisible_error},
        {"host", "ex\xc2\xad" "ample.com", invisible_error},
    };
    for (const auto& c : cases) {
        // Each case starts again from a valid record, so the one changed field is the only
        // possible reason for the refusal.
        json bad = server("srv-1");
        bad[c.field] = c.text;
        EXPECT_EQ(error("save_server", {{"server", bad}}), c.error) << c.field;
    }
    // Port 0 is no port: every action would fail with ssh's "Bad port '0'".
    json no_port = server("srv-1");
    no_port["port"] = 0;
    EXPECT_EQ(error("save_server", {{"server", no_port}}), "Invalid port: use a port from 1 to 65535");
    // The stored record is the one saved before.
    const json list = value("get_servers");
    // Still one record, and unchanged: the refused saves neither added a row nor overwrote this
    // one.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["host"], "10.0.0.5");
    EXPECT_EQ(list[0]["username"], "ops");
    EXPECT_EQ(list[0]["port"], 22);

    // Printable text of any script passes.
    json fine = server("srv-2");
    // Several of these characters contain bytes between 0x80 and 0x9f, for example 9c and 8d in
    // the first one after the hyphen. A check for C1 controls made byte by byte would refuse them;
    // it has to look at decoded characters.
    fine["host"] = "caf\xc3\xa9-\xe6\x9c\x8d\xe5\x8a\xa1\xe5\x99\xa8.example";
    fine["username"] = "\xe7\x94\xa8\xe6\x88\xb7";
    fine["name"] = "\xf0\x9f\x9a\x80 \xe7\x94\x9f\xe4\xba\xa7";
    EXPECT_EQ(value("save_server", {{"server", fine}}), nullptr);
}

TEST_F(DispatcherTest, SettingsRoundTrip) {
    json settings = value("get_app_settings");
    // Nothing has been saved yet, so this is the default.
    EXPECT_EQ(settings["theme"], "system");
    // The whole settings object is sent back with two fields changed, and the final comparison
    // covers the fields left alone as well.
    settings["theme"] = "dark";
    settings["terminal_font_size"] = 15;
    EXPECT_EQ(value("update_app_settings", {{"settings", settings}}), nullptr);
    EXPECT_EQ(value("get_app_settings"), settings);
}

TEST_F(DispatcherTest, Secrets) {
    // An empty key is answered with false and not with an error; deleting a secret that was never
    // stored succeeds too.
    EXPECT_EQ(value("has_secret", {{"keyRef", ""}}), false);
    EXPECT_EQ(value("delete_secret", {{"keyRef", "server_x_pwd"}}), nullptr);
    EXPECT_EQ(value("store_secret", {{"keyRef", "server_x_pwd"}, {"secret", "hunter2"}}), nullptr);
    EXPECT_EQ(value("has_secret", {{"keyRef", "server_x_pwd"}}), true);
    EXPECT_EQ(value("delete_secret", {{"keyRef", "server_x_pwd"}}), nullptr);
    EXPECT_EQ(value("has_secret", {{"keyRef", "server_x_pwd"}}), false);

    // A store that nothing lasting takes (a directory where the vault file belongs, no
    // keyring) is refused, not answered as done.
    const auto vault = std::filesystem::path(dir_.path()) / ".tamsolv" / "vault.dat";
    // The file has to go first, since a directory cannot be created where a regular file stands.
    // If there is no file, remove() just returns false.
    std::filesystem::remove(vault);
    std::filesystem::create_directories(vault);
    EXPECT_EQ(error("store_secret", {{"keyRef", "k"}, {"secret", "s"}}),
              "Failed to save the secret: the vault file could not be written and no credential "
              "store took it. It is kept only until the console is closed.");
}

TEST_F(DispatcherTest, DeletingAServerDeletesItsSecrets) {
    // The loop variables are declared as std::string so that the key names can be joined with +.
    // The loops store four secrets, from server_x_pwd to server_y_passphrase.
    for (const std::string id : {"x", "y"}) {
        value("save_server", {{"server", server(id)}});
        for (const std::string kind : {"_pwd", "_passphrase"}) {
            value("store_secret", {{"keyRef", "server_" + id + kind}, {"secret", id + kind}});
        }
    }
    EXPECT_EQ(value("delete_server", {{"id", "x"}}), nullptr);
    SecretsVault::clear_memory_for_testing();  // what the next start finds
    EXPECT_EQ(value("has_secret", {{"keyRef", "server_x_pwd"}}), false);
    EXPECT_EQ(value("has_secret", {{"keyRef", "server_x_passphrase"}}), false);
    // The secrets of y are the control: they must survive both the deletion of x and the clearing
    // of memory, which shows that the false answers above are not simply due to an empty vault.
    EXPECT_EQ(value("has_secret", {{"keyRef", "server_y_pwd"}}), true);
    EXPECT_EQ(value("has_secret", {{"keyRef", "server_y_passphrase"}}), true);
}

TEST_F(DispatcherTest, KnownHosts) {
    const json key{{"host", "10.0.0.5"},
                   {"port", 2222},
                   {"keyType", "ssh-ed25519"},
                   {"fingerprint", "SHA256:abc"}};
    EXPECT_EQ(value("trust_host_key", key), nullptr);
    const json list = value("list_known_hosts");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["host"], "10.0.0.5");
    EXPECT_EQ(list[0]["port"], 2222);
    EXPECT_EQ(list[0]["fingerprint"], "SHA256:abc");
    // Same host but another port: the call succeeds, yet the entry for 2222 must remain, because
    // host and port together select what is removed.
    EXPECT_EQ(value("remove_known_host", {{"host", "10.0.0.5"}, {"port", 22}}), nullptr);
    EXPECT_EQ(value("list_known_hosts").size(), 1u);
    EXPECT_EQ(value("remove_known_host", {{"host", "10.0.0.5"}, {"port", 2222}}), nullptr);
    EXPECT_EQ(value("list_known_hosts"), json::array());
}

TEST_F(DispatcherTest, SmallLocalCommands) {
    // No terminal session has been opened for tab-1, and the resize is still answered with null
    // instead of an error.
    EXPECT_EQ(value("resize_pty_session", {{"tabId", "tab-1"}, {"cols", 80}, {"rows", 24}}),
              nullptr);
    EXPECT_EQ(value("get_log_sources"),
              json({"journald", "auth.log", "syslog", "nginx_access", "nginx_error", "dmesg"}));
    // A server id without any stored metrics gives an empty list, not "Server not found".
    EXPECT_EQ(value("query_metrics_history", {{"serverId", "none"}, {"limit", 10}}), json::array());
}

TEST_F(DispatcherTest, RemoteCommandsAnswerFromTheirTask) {
    // Two requests of one command run side by side and both answer.
    auto a = std::async(std::launch::async, [&] {
        return call("get_live_metrics", {{"serverId", "a"}});
    });
    auto b = std::async(std::launch::async, [&] {
        return call("get_live_metrics", {{"serverId", "b"}});
    });
    for (auto* f : {&a, &b}) {
        auto r = f->get();
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->ok);
        EXPECT_EQ(r->text, "Server not found");
    }
}

TEST_F(DispatcherTest, TerminalOutputReachesTheEventSink) {
    // Goes straight to the emitter, and the list is checked without any waiting, so the event must
    // have been delivered by the time emit() returns.
    state_->terminal_events->emit(TerminalOutputEvent{"tab-1", "\x1b[1mhi\r\n"});
    std::lock_guard lock(events_mutex_);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].first, "terminal-output");
    // The payload is parsed before it is compared, so key order and the way the escape character
    // is written in the JSON do not matter; the decoded text must match exactly.
    EXPECT_EQ(json::parse(events_[0].second),
              json({{"tab_id", "tab-1"}, {"data", "\x1b[1mhi\r\n"}}));
}

TEST_F(DispatcherTest, FindServerIsExact) {
    // The two ids differ in the case of the first letter as well as in the digit, so "srv-1" below
    // resembles both and matches neither.
    value("save_server", {{"server", server("Srv-1")}});
    value("save_server", {{"server", server("srv-2")}});
    auto found = find_server(*state_->db, "Srv-1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "Srv-1");
    // Covers changed case, surrounding spaces, a mere prefix, an empty id and a trailing newline;
    // a lookup that trimmed, folded case or matched prefixes would wrongly find a record.
    for (std::string_view id : {"srv-1", "SRV-1", " Srv-1", "Srv-1 ", "Srv", "", "Srv-1\n"}) {
        auto r = find_server(*state_->db, id);
        ASSERT_FALSE(r) << "[" << id << "]";
        EXPECT_EQ(r.error().message, "Server not found");
    }
}

}  // namespace
}  // namespace vc
