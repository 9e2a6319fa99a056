// vc-ipc-bridge: a test-only stand-in for the window. It serves the built page and the same
// command dispatcher on 127.0.0.1 over HTTP, so browser tests can drive the real backend:
//   POST /invoke  {"cmd":NAME,"args":{...}} -> {"ok":true,"value":...} | {"ok":false,"error":TEXT}
//   GET  /events  server-sent events, one event object {"event":...,"payload":...} per message;
//                 with the header VC-Lane-Holds the stream is paced per lane (see EventStream)
//   POST /events/hold {"stream":N,"lanes":{LANE:HELD}}: a paced stream's page holds or lets go
//   GET  /...     the page's assets; HTML pages get the bridge script and the policy header
// A page names itself in the header VC-Page on its requests: the terminal sessions it opened end
// when the last of its event streams closes (the page went away), as a reload ends them in the
// window.
// Environment: VC_BRIDGE_PORT (0 or unset: any free port), XDG_CONFIG_HOME / HOME for the data
// directory; VC_BRIDGE_TEST_EVENTS=1 adds the command __vc_emit {event, payload, lane} for tests.
// Prints "VC_BRIDGE_LISTENING {port}" on standard output once it accepts connections, and
// "VC_BRIDGE_ACCEPT_ERROR {text}" when accepting fails (it keeps serving).
// Any web page the user's browser shows can reach 127.0.0.1: only requests for this bridge's
// own address (Host) from its own page (Origin, when sent) are served, and /invoke takes JSON
// only, which a foreign page cannot send without a preflight that is never granted.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "app/run.hpp"
#include "app/runtime.hpp"
#include "protocol/args.hpp"
#include "shell/assets.hpp"
#include "shell/bridge_script.hpp"
#include "shell/page_bridge.hpp"
#include "shell/request_json.hpp"
#include "ssh/pty.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

namespace {

using ReplyChannel = asio::experimental::channel<void(boost::system::error_code, vc::shell::Reply)>;

constexpr std::string_view kBridgeScriptPath = "/__vc_bridge.js";

// Bytes of a lane's events not yet written to every open stream above which the readers of
// that lane (a terminal's tab) wait.
constexpr std::size_t kEventBacklogHigh = 256 * 1024;
// What the kernel may hold of a stream that its reader has not taken: small, so that a reader
// that cannot keep up holds the backend soon instead of after megabytes of buffered output.
constexpr int kStreamSendBuffer = 64 * 1024;
// The request header by which the bridge's page asks for a paced stream.
constexpr std::string_view kPacedHeader = "VC-Lane-Holds";
// The request header by which a page names itself (a random token of the page's own).
constexpr std::string_view kPageHeader = "VC-Page";

// One open event stream: every event in order per lane, none dropped. A plain stream is written
// as fast as its reader takes the data, so its slowest lane holds them all. A paced stream is
// read at once by the page, which says which lanes its listeners hold: a held lane gets nothing
// more until the page lets it go, and the others go on meanwhile. What a held lane's readers
// produce waits here, within the lane's backlog mark, and then holds them.
struct EventStream {
    struct Lane {
        std::deque<std::string> queue;
        std::size_t queued = 0;
        bool held = false;
    };
    EventStream(const asio::any_io_executor& ex, std::uint64_t stream_id, bool is_paced)
        : id(stream_id), paced(is_paced), wake(ex) {}
    std::uint64_t id;
    bool paced;
    std::map<std::string, Lane, std::less<>> lanes;
    asio::steady_timer wake;  // cancelled when the queue gains an event or a lane is let go
};

// The open event streams; touched only on the bridge's own thread, except the backlog per
// lane: the bytes posted for publishing plus those queued for the streams, which the readers
// consult.
struct EventHub {
    std::list<std::weak_ptr<EventStream>> subscribers;
    std::uint64_t next_stream = 1;

    void add(const std::string& lane, std::size_t n) {
        std::lock_guard lock(mutex_);
        backlog_[lane] += n;
    }
    void remove(const std::string& lane, std::size_t n) {
        std::lock_guard lock(mutex_);
        auto it = backlog_.find(lane);
        if (it == backlog_.end()) return;
        it->second -= std::min(n, it->second);
        if (it->second == 0) backlog_.erase(it);
    }
    bool has_room(std::string_view lane) const {
        std::lock_guard lock(mutex_);
        auto it = backlog_.find(lane);
        return it == backlog_.end() || it->second < kEventBacklogHigh;
    }

    void publish(const std::string& lane, const std::string& data) {
        for (auto it = subscribers.begin(); it != subscribers.end();) {
            if (auto stream = it->lock()) {
                auto& l = stream->lanes[lane];
                l.queue.push_back(data);
                l.queued += data.size();
                add(lane, data.size());
                stream->wake.cancel();
                ++it;
            } else {
                it = subscribers.erase(it);
            }
        }
    }

    std::shared_ptr<EventStream> find(std::uint64_t id) const {
        for (const auto& weak : subscribers) {
            if (auto stream = weak.lock(); stream && stream->id == id) return stream;
        }
        return nullptr;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::size_t, std::less<>> backlog_;
};

// Which page opened which terminal tabs, and how many event streams each page has open;
// touched only on the bridge's own thread. A page is gone when its last stream has closed: its
// sessions end then, with their askpass, instead of keeping `ssh` and a password-handing
// socket alive for nobody.
class PageSessions {
public:
    void stream_opened(const std::string& page) { ++pages_[page].streams; }
    // The tabs of a page whose last stream this was: theirs to close.
    std::set<std::string> stream_closed(const std::string& page) {
        auto it = pages_.find(page);
        if (it == pages_.end() || --it->second.streams > 0) return {};
        std::set<std::string> tabs = std::move(it->second.tabs);
        pages_.erase(it);
        return tabs;
    }
    void tab_opened(const std::string& page, const std::string& tab) {
        for (auto& [_, p] : pages_) p.tabs.erase(tab);
        pages_[page].tabs.insert(tab);
    }
    void tab_closed(const std::string& page, const std::string& tab) {
        if (auto it = pages_.find(page); it != pages_.end()) it->second.tabs.erase(tab);
    }

private:
    struct Page {
        int streams = 0;
        std::set<std::string> tabs;
    };
    std::map<std::string, Page, std::less<>> pages_;
};

struct Bridge {
    asio::io_context& io;
    EventHub hub;
    vc::shell::CommandHandler handler;
    vc::shell::ShellOperations ops;
    std::string own_host;    // "127.0.0.1:{port}"
    std::string own_origin;  // "http://127.0.0.1:{port}"
    PageSessions pages;
    std::shared_ptr<vc::PtySessionManager> terminals;
};

std::string page_of(const http::request<http::string_body>& req) {
    const auto it = req.find(kPageHeader);
    return it == req.end() ? std::string() : std::string(it->value());
}

std::string page_with_bridge(std::string html) {
    const std::string tag = "<script src=\"" + std::string(kBridgeScriptPath) + "\"></script>";
    const auto head = html.find("<head>");
    if (head != std::string::npos) {
        html.insert(head + 6, tag);
    } else {
        html.insert(0, tag);
    }
    return html;
}

http::response<http::string_body> make_response(const http::request<http::string_body>& req,
                                                http::status status, std::string_view type,
                                                std::string body) {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, type);
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(req.keep_alive());
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

awaitable<http::response<http::string_body>> invoke(Bridge& bridge,
                                                    const http::request<http::string_body>& req) {
    const auto ex = co_await asio::this_coro::executor;
    auto answer = [&req](const std::string& json) {
        return make_response(req, http::status::ok, "application/json", json);
    };
    vc::shell::ParsedRequest parsed = vc::shell::parse_request_json(req.body());
    if (!parsed.error.empty()) {
        co_return answer("{\"ok\":false,\"error\":" + vc::shell::json_text(parsed.error) + "}");
    }
    nlohmann::json& body = parsed.value;
    if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
        co_return answer(
            R"({"ok":false,"error":"invalid request: expected {\"cmd\":NAME,\"args\":{...}}"})");
    }
    const std::string cmd = body["cmd"].get<std::string>();
    nlohmann::json args = body.contains("args") ? body["args"] : nlohmann::json::object();
    if (args.is_null()) args = nlohmann::json::object();

    auto channel = std::make_shared<ReplyChannel>(ex, 1);
    asio::io_context& io = bridge.io;
    vc::shell::Responder respond = [channel, &io](vc::shell::Reply reply) {
        asio::post(io, [channel, reply = std::move(reply)]() mutable {
            channel->try_send(boost::system::error_code{}, std::move(reply));
        });
    };
    // Served as a page of the app itself in window `main`.
    vc::shell::route_request(cmd, args, vc::shell::PageOrigin{"main", true}, bridge.handler,
                             bridge.ops, respond);
    vc::shell::Reply reply = co_await channel->async_receive(use_awaitable);
    if (const std::string page = page_of(req); !page.empty() && args.is_object() &&
                                               args.contains("tabId") && args["tabId"].is_string()) {
        const std::string tab = args["tabId"].get<std::string>();
        if (cmd == "create_pty_session" && reply.ok) bridge.pages.tab_opened(page, tab);
        if (cmd == "close_pty_session") bridge.pages.tab_closed(page, tab);
    }
    std::string json;
    if (reply.ok) {
        json = "{\"ok\":true,\"value\":" + (reply.text.empty() ? std::string("null") : reply.text) +
               "}";
    } else {
        json = "{\"ok\":false,\"error\":" + vc::shell::json_text(reply.text) + "}";
    }
    co_return answer(json);
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool is_json_type(std::string_view type) {
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    return lower(type) == "application/json";
}

// Why the request is not served, or empty when it is for this bridge from its own page.
std::string refusal(const Bridge& bridge, const http::request<http::string_body>& req,
                    http::status& status) {
    status = http::status::forbidden;
    if (lower(req[http::field::host]) != bridge.own_host) return "request refused: unknown host";
    const auto origin = req.find(http::field::origin);
    if (origin != req.end() && lower(origin->value()) != bridge.own_origin) {
        return "request refused: foreign origin";
    }
    return {};
}

// Ends when the peer closes the stream's connection (the page never sends on it): without
// this a stream with nothing to send would wait for events forever after its page has gone.
awaitable<void> until_peer_closes(tcp::socket& socket) {
    char byte = 0;
    for (;;) {
        auto [ec, n] =
            co_await socket.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(use_awaitable));
        if (ec) co_return;
    }
}

awaitable<void> write_events(Bridge& bridge, tcp::socket& socket,
                             const std::shared_ptr<EventStream>& stream, bool paced);

awaitable<void> stream_events(Bridge& bridge, tcp::socket& socket, bool paced,
                              const std::string& page) {
    using namespace asio::experimental::awaitable_operators;
    const auto ex = co_await asio::this_coro::executor;
    auto stream = std::make_shared<EventStream>(ex, bridge.hub.next_stream++, paced);
    bridge.hub.subscribers.push_back(stream);
    if (!page.empty()) bridge.pages.stream_opened(page);
    // Whatever way the stream ends, its queues no longer hold anybody back, and a page that has
    // no stream left takes its terminal sessions with it.
    struct Leave {
        Bridge& bridge;
        std::shared_ptr<EventStream> stream;
        std::string page;
        ~Leave() {
            for (const auto& [name, lane] : stream->lanes) bridge.hub.remove(name, lane.queued);
            if (page.empty()) return;
            for (const std::string& tab : bridge.pages.stream_closed(page)) {
                if (bridge.terminals) bridge.terminals->close_session(tab);
            }
        }
    } leave{bridge, stream, page};
    try {
        co_await (write_events(bridge, socket, stream, paced) || until_peer_closes(socket));
    } catch (const std::exception&) {
        // Both ended in failure: the connection is gone either way.
    }
}

awaitable<void> write_events(Bridge& bridge, tcp::socket& socket,
                             const std::shared_ptr<EventStream>& stream, bool paced) {
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::send_buffer_size(kStreamSendBuffer), ignored);
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
        "Connection: close\r\n\r\n: stream open\n\n";
    // How the page's holds name this stream.
    if (paced) head += "stream: " + std::to_string(stream->id) + "\n\n";
    co_await asio::async_write(socket, asio::buffer(head), use_awaitable);
    std::string message;
    std::vector<std::pair<std::string, std::size_t>> taken;
    std::vector<std::pair<const std::string, EventStream::Lane>*> ready;
    for (;;) {
        // Everything the lanes may send goes in one write, the lanes with least to say first so
        // that a key's echo does not queue behind another tab's flood; it leaves the backlog once
        // the peer has it.
        message.clear();
        taken.clear();
        ready.clear();
        for (auto& entry : stream->lanes) {
            if (!entry.second.held && !entry.second.queue.empty()) ready.push_back(&entry);
        }
        std::sort(ready.begin(), ready.end(),
                  [](auto* a, auto* b) { return a->second.queued < b->second.queued; });
        for (auto* entry : ready) {
            const std::string& name = entry->first;
            EventStream::Lane& lane = entry->second;
            std::size_t bytes = 0;
            while (!lane.queue.empty()) {
                std::string& data = lane.queue.front();
                if (paced) {
                    message += "lane: ";
                    message += vc::shell::json_text(name);
                    message += '\n';
                }
                message += "data: ";
                message += data;
                message += "\n\n";
                bytes += data.size();
                lane.queue.pop_front();
            }
            taken.emplace_back(name, bytes);
        }
        if (taken.empty()) {
            stream->wake.expires_at(asio::steady_timer::time_point::max());
            co_await stream->wake.async_wait(asio::as_tuple(use_awaitable));
            continue;
        }
        co_await asio::async_write(socket, asio::buffer(message), use_awaitable);
        for (const auto& [name, bytes] : taken) {
            auto& lane = stream->lanes[name];
            lane.queued -= bytes;
            bridge.hub.remove(name, bytes);
            if (lane.queued == 0 && !lane.held) stream->lanes.erase(name);
        }
    }
}

// POST /events/hold {"stream":N,"lanes":{LANE:HELD,...}}: the page's listeners hold those lanes
// of that stream (true) or have let them go (false).
http::response<http::string_body> hold_lanes(Bridge& bridge,
                                             const http::request<http::string_body>& req) {
    vc::shell::ParsedRequest parsed = vc::shell::parse_request_json(req.body());
    const nlohmann::json& body = parsed.value;
    if (!parsed.error.empty() || !body.is_object() || !body.contains("stream") ||
        !body["stream"].is_number_unsigned() || !body.contains("lanes") ||
        !body["lanes"].is_object()) {
        return make_response(req, http::status::bad_request, "text/plain",
                             "invalid hold: expected {\"stream\":N,\"lanes\":{LANE:true|false}}");
    }
    auto stream = bridge.hub.find(body["stream"].get<std::uint64_t>());
    if (!stream) return make_response(req, http::status::ok, "application/json", "{}");
    for (const auto& [name, held] : body["lanes"].items()) {
        if (!held.is_boolean()) continue;
        auto& lane = stream->lanes[name];
        lane.held = held.get<bool>();
        if (lane.queued == 0 && !lane.held) stream->lanes.erase(name);
    }
    stream->wake.cancel();
    return make_response(req, http::status::ok, "application/json", "{}");
}

awaitable<void> session(Bridge& bridge, tcp::socket socket) {
    beast::flat_buffer buffer;
    try {
        for (;;) {
            http::request<http::string_body> req;
            http::request_parser<http::string_body> parser;
            parser.body_limit(64u * 1024u * 1024u);
            co_await http::async_read(socket, buffer, parser, use_awaitable);
            req = parser.release();
            std::string path(req.target());
            if (const auto cut = path.find_first_of("?#"); cut != std::string::npos) {
                path.resize(cut);
            }
            http::response<http::string_body> res;
            http::status refused_status{};
            if (std::string why = refusal(bridge, req, refused_status); !why.empty()) {
                res = make_response(req, refused_status, "text/plain", std::move(why));
            } else if (req.method() == http::verb::post &&
                       (path == "/invoke" || path == "/events/hold") &&
                       !is_json_type(req[http::field::content_type])) {
                res = make_response(req, http::status::unsupported_media_type, "text/plain",
                                    "request refused: the body must be application/json");
            } else if (req.method() == http::verb::post && path == "/invoke") {
                res = co_await invoke(bridge, req);
            } else if (req.method() == http::verb::post && path == "/events/hold") {
                res = hold_lanes(bridge, req);
            } else if (req.method() == http::verb::get && path == "/events") {
                co_await stream_events(bridge, socket, req.find(kPacedHeader) != req.end(),
                                       page_of(req));
                co_return;
            } else if (req.method() != http::verb::get && req.method() != http::verb::head) {
                res = make_response(req, http::status::method_not_allowed, "text/plain",
                                    "method not allowed");
            } else if (path == kBridgeScriptPath) {
                res = make_response(req, http::status::ok, "text/javascript",
                                    vc::shell::loopback_bridge_script() +
                                        std::string(vc::shell::link_handler_script()));
            } else if (auto asset = vc::shell::serve_asset(vc::shell::embedded_assets(), path)) {
                std::string body = std::move(asset->body);
                if (asset->csp) body = page_with_bridge(std::move(body));
                res = make_response(req, http::status::ok, asset->mime, std::move(body));
                if (asset->csp) res.set("Content-Security-Policy", *asset->csp);
            } else {
                res = make_response(req, http::status::not_found, "text/plain", "not found");
            }
            const bool keep = res.keep_alive();
            co_await http::async_write(socket, res, use_awaitable);
            if (!keep) break;
        }
    } catch (const std::exception&) {
        // The peer went away or sent something unreadable: this connection ends.
    }
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
}

awaitable<void> accept_loop(Bridge& bridge, tcp::acceptor& acceptor) {
    bool failing = false;
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(use_awaitable));
        if (!ec) {
            failing = false;
            asio::co_spawn(acceptor.get_executor(), session(bridge, std::move(socket)),
                           asio::detached);
            continue;
        }
        if (ec == asio::error::operation_aborted) co_return;
        // Mostly out of descriptors: the connection waits in the backlog until open ones end.
        // Reported once per run of failures, and retried after a pause instead of spinning.
        if (!failing) {
            std::printf("VC_BRIDGE_ACCEPT_ERROR %s\n", ec.message().c_str());
            std::fflush(stdout);
            failing = true;
        }
        asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::as_tuple(use_awaitable));
    }
}

}  // namespace

int main() {
    // This thread plays the window's UI thread: requests, synchronous commands, event fan-out.
    asio::io_context io(1);
    vc::Runtime runtime;
    Bridge bridge{io, {}, {}, {}, {}, {}, {}, {}};
    bridge.ops.window_title = "Veltor Console";

    auto publish = [&io, &bridge](std::string lane, std::string event, std::string payload) {
        std::string data =
            "{\"event\":" + vc::shell::json_text(event) + ",\"payload\":" + payload + "}";
        bridge.hub.add(lane, data.size());
        asio::post(io, [&bridge, lane = std::move(lane), data = std::move(data)] {
            bridge.hub.publish(lane, data);
            bridge.hub.remove(lane, data.size());
        });
    };
    auto emit = [publish](std::string event, std::string payload) {
        publish({}, std::move(event), std::move(payload));
    };
    // A tab's readers wait while a stream's reader is more than the mark behind on that tab.
    auto room = [&bridge](std::string_view lane) { return bridge.hub.has_room(lane); };
    std::shared_ptr<const vc::AppState> state = vc::init_app_state(runtime, emit, publish, room);
    bridge.terminals = state->pty_manager;

    const char* test_events = std::getenv("VC_BRIDGE_TEST_EVENTS");
    const bool with_test_events = test_events && std::string(test_events) == "1";
    bridge.handler = [state, publish, with_test_events](std::string_view cmd,
                                                        const nlohmann::json& args,
                                                        const vc::shell::Responder& respond) {
        if (with_test_events && cmd == "__vc_emit") {
            publish(args.value("lane", std::string()),
                    args.value("event", std::string("terminal-output")),
                    args.contains("payload") ? args["payload"].dump() : "null");
            respond(vc::shell::Reply::value("null"));
            return true;
        }
        return vc::handle_invoke(state, cmd, args, respond);
    };

    unsigned short port = 0;
    if (const char* p = std::getenv("VC_BRIDGE_PORT"); p && *p) {
        port = static_cast<unsigned short>(std::strtoul(p, nullptr, 10));
    }
    tcp::acceptor acceptor(io);
    try {
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
        acceptor.open(endpoint.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vc-ipc-bridge: cannot listen on 127.0.0.1:%u: %s\n", port, e.what());
        return 1;
    }
    const unsigned int bound = acceptor.local_endpoint().port();
    bridge.own_host = "127.0.0.1:" + std::to_string(bound);
    bridge.own_origin = "http://" + bridge.own_host;
    std::printf("VC_BRIDGE_LISTENING %u\n", bound);
    std::fflush(stdout);
    asio::co_spawn(io, accept_loop(bridge, acceptor), asio::detached);
    io.run();
    return 0;
}
