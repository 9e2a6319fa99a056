// The loopback bridge end to end: the real executable on a free port with a private data
// directory, driven over HTTP with a Beast client.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/app_process.hpp"
#include "support/fixtures.hpp"
#include "support/sshd_fixture.hpp"

namespace vc {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using nlohmann::json;
using tcp = asio::ip::tcp;

class IpcBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { start({}); }

    // `prefix` runs before the bridge (e.g. prlimit); `env` adds to or overrides its
    // environment.
    void start(std::vector<std::string> prefix, const std::map<std::string, std::string>& env = {}) {
        prefix.push_back(vc::testing::bin_dir() + "/vc-ipc-bridge");
        std::map<std::string, std::string> all = {{"HOME", dir_.path()},
                                                  {"XDG_CONFIG_HOME", dir_.sub("cfg")},
                                                  {"VC_BRIDGE_PORT", "0"},
                                                  {"VC_BRIDGE_TEST_EVENTS", "1"},
                                                  {"DBUS_SESSION_BUS_ADDRESS", "\x01unset"}};
        for (const auto& [k, v] : env) all[k] = v;
        bridge_.emplace(test::AppProcess::start(prefix, all));
        const auto line = bridge_->read_line_with_prefix("VC_BRIDGE_LISTENING ");
        ASSERT_TRUE(line) << bridge_->stderr_text();
        port_ = static_cast<unsigned short>(std::stoul(*line));
    }

    tcp::socket connect() {
        tcp::socket socket(io_);
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
        return socket;
    }

    std::string own_host() const { return "127.0.0.1:" + std::to_string(port_); }

    // A request as the bridge's own page sends it, unless the headers say otherwise (an empty
    // value leaves the header out).
    http::response<http::string_body> request(
        http::verb verb, const std::string& target, const std::string& body = {},
        const std::map<http::field, std::string>& headers = {}, const std::string& page = {}) {
        tcp::socket socket = connect();
        http::request<http::string_body> req{verb, target, 11};
        req.set(http::field::host, own_host());
        if (!page.empty()) req.set("VC-Page", page);
        req.set(http::field::content_type, "application/json");
        for (const auto& [field, value] : headers) {
            if (value.empty()) {
                req.erase(field);
            } else {
                req.set(field, value);
            }
        }
        req.body() = body;
        req.prepare_payload();
        http::write(socket, req);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(socket, buffer, res);
        return res;
    }

    json invoke(const std::string& cmd, const json& args = json::object(),
                const std::string& page = {}) {
        auto res = request(http::verb::post, "/invoke", json{{"cmd", cmd}, {"args", args}}.dump(),
                           {}, page);
        EXPECT_EQ(res.result(), http::status::ok) << res.body();
        return json::parse(res.body());
    }

    static json server_record(const std::string& name) {
        return {{"id", "srv-1"},
                {"name", name},
                {"host", "10.0.0.5"},
                {"port", 22},
                {"username", "ops"},
                {"auth_type", "agent"},
                {"key_path", nullptr},
                {"group_name", "prod"},
                {"color_tag", nullptr},
                {"pinned", true},
                {"os_type", nullptr},
                {"created_at", "2026-01-02T03:04:05Z"},
                {"last_accessed_at", nullptr}};
    }

    test::TempDir dir_;
    std::optional<test::AppProcess> bridge_;
    unsigned short port_ = 0;
    asio::io_context io_;
};

TEST_F(IpcBridgeTest, Commands) {
    EXPECT_EQ(invoke("ping"), json({{"ok", true}, {"value", "pong"}}));
    EXPECT_EQ(invoke("get_servers"), json({{"ok", true}, {"value", json::array()}}));

    const json server = server_record("Web");
    EXPECT_EQ(invoke("save_server", {{"server", server}}),
              json({{"ok", true}, {"value", nullptr}}));
    const json listed = invoke("get_servers");
    ASSERT_EQ(listed["value"].size(), 1u);
    EXPECT_EQ(listed["value"][0]["id"], "srv-1");
    EXPECT_EQ(listed["value"][0]["group_name"], "prod");
    EXPECT_EQ(listed["value"][0]["pinned"], true);

    EXPECT_EQ(invoke("save_server"),
              json({{"ok", false},
                    {"error",
                     "invalid args `server` for command `save_server`: command save_server "
                     "missing required key server"}}));
    EXPECT_EQ(invoke("trust_host_key",
                     {{"host", "h"}, {"port", 70000}, {"keyType", "k"}, {"fingerprint", "f"}}),
              json({{"ok", false},
                    {"error",
                     "invalid args `port` for command `trust_host_key`: invalid value: integer "
                     "`70000`, expected u16"}}));
    EXPECT_EQ(invoke("get_processes"),
              json({{"ok", false},
                    {"error",
                     "invalid args `serverId` for command `get_processes`: command "
                     "get_processes missing required key serverId"}}));
    EXPECT_EQ(invoke("Ping"), json({{"ok", false}, {"error", "command Ping not found"}}));
    EXPECT_EQ(invoke("plugin:process|spawn")["ok"], false);
}

TEST_F(IpcBridgeTest, BadRequestsAreAnsweredNotFatal) {
    auto res = request(http::verb::post, "/invoke", "{not json");
    EXPECT_EQ(json::parse(res.body())["ok"], false);
    res = request(http::verb::post, "/invoke", R"({"args":{}})");
    EXPECT_EQ(json::parse(res.body())["ok"], false);
    EXPECT_EQ(invoke("ping")["value"], "pong");
}

// Any page in the user's browser can send requests to 127.0.0.1, and a rebound DNS name can
// make them look same-origin: only this bridge's own Host and Origin are served, and /invoke
// only takes JSON, which a foreign page cannot send without a preflight.
TEST_F(IpcBridgeTest, ServesOnlyItsOwnHostAndOriginAndJson) {
    const std::string ping = R"({"cmd":"ping"})";
    const std::string own_origin = "http://" + own_host();
    const struct {
        http::verb verb;
        std::string target;
        std::map<http::field, std::string> headers;
        http::status status;
    } cases[] = {
        {http::verb::post, "/invoke", {}, http::status::ok},
        {http::verb::post, "/invoke", {{http::field::origin, own_origin}}, http::status::ok},
        {http::verb::post,
         "/invoke",
         {{http::field::content_type, "Application/JSON; charset=utf-8"}},
         http::status::ok},
        {http::verb::post,
         "/invoke",
         {{http::field::host, "localhost:1"}},
         http::status::forbidden},
        {http::verb::post,
         "/invoke",
         {{http::field::host, "evil.example"}},
         http::status::forbidden},
        {http::verb::post, "/invoke", {{http::field::host, "127.0.0.1"}}, http::status::forbidden},
        {http::verb::post, "/invoke", {{http::field::host, ""}}, http::status::forbidden},
        {http::verb::get,
         "/__vc_bridge.js",
         {{http::field::host, "evil.example:80"}},
         http::status::forbidden},
        {http::verb::post,
         "/invoke",
         {{http::field::origin, "http://evil.example"}},
         http::status::forbidden},
        {http::verb::post, "/invoke", {{http::field::origin, "null"}}, http::status::forbidden},
        {http::verb::get,
         "/__vc_bridge.js",
         {{http::field::origin, "http://127.0.0.1:1"}},
         http::status::forbidden},
        {http::verb::post,
         "/invoke",
         {{http::field::content_type, "text/plain"}},
         http::status::unsupported_media_type},
        {http::verb::post,
         "/invoke",
         {{http::field::content_type, "application/x-www-form-urlencoded"}},
         http::status::unsupported_media_type},
        {http::verb::post,
         "/invoke",
         {{http::field::content_type, ""}},
         http::status::unsupported_media_type},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " +
                     (c.headers.empty() ? "" : c.headers.begin()->second));
        const auto res =
            request(c.verb, c.target, c.verb == http::verb::post ? ping : "", c.headers);
        EXPECT_EQ(res.result(), c.status) << res.body();
        if (c.status == http::status::ok) {
            EXPECT_EQ(json::parse(res.body()), json({{"ok", true}, {"value", "pong"}}));
        } else {
            EXPECT_EQ(res.body().find("pong"), std::string::npos);
        }
    }
}

TEST_F(IpcBridgeTest, DeepOrBrokenBodiesAreAnsweredWithAnError) {
    const auto error_of = [this](const std::string& body) {
        const auto res = request(http::verb::post, "/invoke", body);
        EXPECT_EQ(res.result(), http::status::ok);
        return json::parse(res.body());
    };
    const json too_deep{{"ok", false},
                        {"error", "invalid request: nested more than 128 levels deep"}};
    // Deep enough to overflow the bridge's stack if the tree were built or copied recursively.
    EXPECT_EQ(error_of(R"({"cmd":"ping","args":{"a":)" + std::string(100000, '[') +
                       std::string(100000, ']') + "}}"),
              too_deep);
    EXPECT_EQ(error_of(R"({"cmd":"ping","args":)" + std::string(8 << 20, '[')), too_deep);
    // A lone surrogate escape is read as U+FFFD.
    const json server = server_record("half");
    std::string body = json{{"cmd", "save_server"}, {"args", {{"server", server}}}}.dump();
    body.replace(body.find("\"half\""), 6, "\"half\\ud83d\"");
    EXPECT_EQ(error_of(body), json({{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(invoke("get_servers")["value"][0]["name"], "half\xef\xbf\xbd");
}

// Out of descriptors, accepting fails; the bridge serves again once connections end.
TEST_F(IpcBridgeTest, KeepsServingAfterAFailedAccept) {
    bridge_->terminate();
    bridge_->wait();
    start({"prlimit", "--nofile=64", "--"});
    std::vector<tcp::socket> held;
    std::optional<std::string> failed;
    // Each accepted connection takes one of the bridge's 64 descriptors; the first connect
    // past the limit stays in the backlog and makes the accept fail.
    for (int i = 0; i < 80; ++i) held.push_back(connect());
    failed = bridge_->read_line_with_prefix("VC_BRIDGE_ACCEPT_ERROR ");
    ASSERT_TRUE(failed) << bridge_->stderr_text();
    EXPECT_EQ(*failed, "Too many open files");
    held.clear();
    EXPECT_EQ(invoke("ping"), json({{"ok", true}, {"value", "pong"}}));
}

TEST_F(IpcBridgeTest, ServesThePageWithTheBridgeScript) {
    auto script = request(http::verb::get, "/__vc_bridge.js");
    EXPECT_EQ(script.result(), http::status::ok);
    EXPECT_NE(script.body().find("__VC_BRIDGE__"), std::string::npos);
    // The page reads the event stream itself, at the pace its listeners take the events.
    EXPECT_NE(script.body().find("fetch(\"/events\""), std::string::npos);

    auto page = request(http::verb::get, "/");
    if (page.result() == http::status::not_found) GTEST_SKIP() << "web app not built";
    EXPECT_EQ(page[http::field::content_type], "text/html");
    EXPECT_NE(page.body().find("<script src=\"/__vc_bridge.js\"></script>"), std::string::npos);
    const std::string csp(page["Content-Security-Policy"]);
    EXPECT_EQ(csp.rfind("default-src 'self'; script-src 'self' 'sha256-", 0), 0u) << csp;
    // A client-side route gets the entry page; a style sheet gets no policy.
    EXPECT_NE(request(http::verb::get, "/servers/1").body().find("id=\"root\""), std::string::npos);
    EXPECT_EQ(request(http::verb::get, "/favicon.png")["Content-Security-Policy"], "");
}

TEST_F(IpcBridgeTest, EventStream) {
    tcp::socket events = connect();
    const std::string get = "GET /events HTTP/1.1\r\nHost: " + own_host() + "\r\n\r\n";
    asio::write(events, asio::buffer(get));
    std::string received;
    // Wait for the stream to be open before emitting, so the event cannot be missed.
    while (received.find(": stream open\n\n") == std::string::npos) {
        char buf[512];
        received.append(buf, events.read_some(asio::buffer(buf)));
    }
    EXPECT_NE(received.find("Content-Type: text/event-stream"), std::string::npos);
    const json payload{{"tab_id", "tab-1"}, {"data", "hello\r\n"}};
    EXPECT_EQ(invoke("__vc_emit", {{"event", "terminal-output"}, {"payload", payload}})["ok"],
              true);
    const std::string marker = "data: ";
    while (received.find("\n\n", received.find(marker)) == std::string::npos ||
           received.find(marker) == std::string::npos) {
        char buf[512];
        received.append(buf, events.read_some(asio::buffer(buf)));
    }
    const auto start = received.find(marker) + marker.size();
    const json event = json::parse(received.substr(start, received.find("\n\n", start) - start));
    EXPECT_EQ(event, json({{"event", "terminal-output"}, {"payload", payload}}));
}

// A paced stream (the bridge's own page) sends nothing more of a lane its page holds: the rest of
// a flood waits while a quiet lane's event comes through, and letting the lane go brings the rest,
// every event once and in order.
TEST_F(IpcBridgeTest, APacedStreamHoldsOnlyTheLaneItsPageHolds) {
    tcp::socket events = connect();
    const std::string get =
        "GET /events HTTP/1.1\r\nHost: " + own_host() + "\r\nVC-Lane-Holds: 1\r\n\r\n";
    asio::write(events, asio::buffer(get));
    std::string received;
    auto read_more = [&] {
        char buf[65536];
        received.append(buf, events.read_some(asio::buffer(buf)));
    };
    auto read_until = [&](const std::string& text) {
        while (received.find(text) == std::string::npos) read_more();
    };
    read_until(": stream open\n\nstream: ");
    const auto id_at = received.find("stream: ") + 8;
    while (received.find("\n\n", id_at) == std::string::npos) read_more();
    const std::uint64_t stream = std::stoull(received.substr(id_at));
    auto emit = [&](const std::string& lane, const std::string& data) {
        const json payload{{"tab_id", lane}, {"data", data}};
        ASSERT_EQ(invoke("__vc_emit", {{"payload", payload}, {"lane", lane}})["ok"], true);
    };
    // The flood's events so far, as its numbers; each message names its lane.
    auto flood = [&] {
        std::vector<int> numbers;
        const std::string head = "lane: \"flood\"\ndata: ";
        for (auto at = received.find(head); at != std::string::npos;
             at = received.find(head, at + 1)) {
            const auto start = at + head.size();
            const auto end = received.find("\n\n", start);
            if (end == std::string::npos) break;  // the rest of it is still on its way
            const json event = json::parse(received.substr(start, end - start));
            numbers.push_back(std::stoi(event["payload"]["data"].get<std::string>()));
        }
        return numbers;
    };
    auto hold = [&](bool held) {
        const json body{{"stream", stream}, {"lanes", {{"flood", held}}}};
        EXPECT_EQ(request(http::verb::post, "/events/hold", body.dump()).result(),
                  http::status::ok);
    };

    emit("flood", "0");
    read_until(R"("data":"0")");
    hold(true);
    constexpr int kFlood = 50;
    for (int i = 1; i < kFlood; ++i) emit("flood", std::to_string(i) + std::string(4000, 'y'));
    emit("quiet", "x");
    read_until(R"("data":"x")");
    EXPECT_NE(received.find("lane: \"quiet\"\ndata: "), std::string::npos);
    EXPECT_EQ(flood(), std::vector<int>{0});

    hold(false);
    while (flood().size() < static_cast<std::size_t>(kFlood)) read_more();
    std::vector<int> all(kFlood);
    for (int i = 0; i < kFlood; ++i) all[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(flood(), all);

    // Holds are JSON from the bridge's own page, like requests.
    EXPECT_EQ(request(http::verb::post, "/events/hold", R"({"stream":"x"})").result(),
              http::status::bad_request);
    EXPECT_EQ(request(http::verb::post, "/events/hold", R"({"stream":1,"lanes":{}})",
                      {{http::field::content_type, "text/plain"}})
                  .result(),
              http::status::unsupported_media_type);
}

// Terminal sessions belong to the page that opened them: when the page's event stream closes
// (the page went away), its sessions end with their askpass; another page's go on.
class IpcBridgeSessionTest : public IpcBridgeTest {
protected:
    static void SetUpTestSuite() { test::SshdFixture::get(); }
    void SetUp() override {
        std::filesystem::create_directories(dir_.sub("run"));
        // The fixture's HOME lists its sshd's host key; the askpass directories land in "run".
        start({}, {{"HOME", std::getenv("HOME")}, {"XDG_RUNTIME_DIR", dir_.sub("run")}});
    }

    // A page's event stream, open once the bridge has said so.
    tcp::socket open_stream(const std::string& page) {
        tcp::socket events = connect();
        const std::string get = "GET /events HTTP/1.1\r\nHost: " + own_host() +
                                "\r\nVC-Lane-Holds: 1\r\nVC-Page: " + page + "\r\n\r\n";
        asio::write(events, asio::buffer(get));
        std::string received;
        while (received.find("stream: ") == std::string::npos) {
            char buf[512];
            received.append(buf, events.read_some(asio::buffer(buf)));
        }
        return events;
    }

    // The ssh children of the bridge, by pid.
    std::set<pid_t> ssh_children() const { return test::ssh_children_of(bridge_->pid()); }
    std::size_t askpass_dirs() const {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir_.sub("run"))) {
            n += e.path().filename().string().rfind("vc-askpass-", 0) == 0;
        }
        return n;
    }
    // Waits (bounded) until `done` holds; false when it never did.
    static bool eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 600; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }

    // Opens a terminal of the password account from `page`; the pid of its ssh.
    pid_t open_terminal(const std::string& page, const std::string& tab) {
        const auto before = ssh_children();
        const auto reply =
            invoke("create_pty_session",
                   {{"tabId", tab}, {"serverId", server_id_}, {"cols", 80}, {"rows", 24},
                    {"title", "t"}},
                   page);
        EXPECT_EQ(reply["ok"], true) << reply.dump();
        pid_t pid = -1;
        eventually([&] {
            for (pid_t p : ssh_children()) {
                if (!before.count(p)) pid = p;
            }
            return pid > 0;
        });
        return pid;
    }

    std::string server_id_;
};

TEST_F(IpcBridgeSessionTest, APagesSessionsEndWhenItsEventStreamCloses) {
    auto server = test::SshdFixture::get().server(test::SshUser::Password);
    server_id_ = server.id;
    std::string record;
    server.serialize(record);
    ASSERT_EQ(invoke("save_server", {{"server", json::parse(record)}})["ok"], true);
    ASSERT_EQ(invoke("store_secret", {{"keyRef", "server_" + server.id + "_pwd"},
                                      {"secret", test::SshdFixture::get().password()}})["ok"],
              true);

    tcp::socket gone = open_stream("page-gone");
    tcp::socket stays = open_stream("page-stays");
    const pid_t first = open_terminal("page-gone", "tab-gone");
    const pid_t second = open_terminal("page-stays", "tab-stays");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(askpass_dirs(), 2u);

    gone.close();
    EXPECT_TRUE(eventually([&] { return !ssh_children().count(first); }))
        << "the closed page's ssh still runs";
    EXPECT_TRUE(eventually([&] { return askpass_dirs() == 1; }));
    EXPECT_TRUE(ssh_children().count(second)) << "the open page's ssh ended too";

    stays.close();
    EXPECT_TRUE(eventually([&] { return ssh_children().empty() && askpass_dirs() == 0; }));
}

}  // namespace
}  // namespace vc
