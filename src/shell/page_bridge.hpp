#pragma once
// The shell side of the page bridge, independent of the toolkit: turns page messages into
// command invocations, answers them by request id on the UI thread, keeps the page's event
// listeners and delivers events to them, and serves the few shell operations the page may use.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"

namespace vc::shell {

// One answer: the JSON text of the value, or an error text.
struct Reply {
    bool ok = true;
    std::string text;

    static Reply value(std::string json) { return {true, std::move(json)}; }
    static Reply error(std::string message) { return {false, std::move(message)}; }
};

// Answers one request exactly once, from any thread.
using Responder = std::function<void(Reply)>;

// The application's command entry: true when it took the request (and answers through
// `respond`, now or later); false when the name is not one of its commands.
using CommandHandler =
    std::function<bool(std::string_view cmd, const nlohmann::json& args, const Responder&)>;

// A JSON string literal of `s` (invalid UTF-8 replaced).
std::string json_text(std::string_view s);

// What the shell answers for a name nobody handles.
std::string unknown_command_error(std::string_view cmd);

// The shell's own operations that the page may call, once the permission check has passed.
// Event listen/unlisten are the caller's: the window keeps listeners, the loopback page does.
struct ShellOperations {
    std::function<void(const std::string& uri)> open_external;
    std::string window_title;
    // UI thread: the page is being replaced (a reload, a navigation), before the new one runs.
    std::function<void()> page_gone;
};

// Routes one request: the permission check, the shell's operations, then the command handler.
// `listen`/`unlisten` are handed to the given callbacks when set.
void route_request(std::string_view cmd, const nlohmann::json& args, const PageOrigin& origin,
                   const CommandHandler& handler, const ShellOperations& ops,
                   const Responder& respond);

class PageBridge : public std::enable_shared_from_this<PageBridge> {
public:
    PageBridge(Shell& shell, CommandHandler handler, ShellOperations ops);

    // Wires the bridge to the shell's page messages and page resets.
    void attach();

    // UI thread: one message from the page, {"id":N,"cmd":NAME,"args":{...}}.
    void handle_message(std::string_view text, const PageOrigin& origin);

    // Any thread: delivers `payload_json` as event `event` to every listener of it. Events
    // are queued in order per lane (a terminal's tab id; "" for the rest) and go to the page in
    // batches, one script per batch of one lane whatever the number of listeners; a lane's next
    // batch goes only once the page has taken its last one (its listeners may hold it with a
    // promise), while the other lanes' batches go on.
    void emit(std::string event, std::string payload_json, std::string lane = {});

    // Any thread: whether the lane's events still to reach the page are under the backlog mark.
    bool has_room(std::string_view lane = {}) const;

    // The script that settles request `id` in the page.
    static std::string reply_script(std::uint64_t id, const Reply& reply);

    // Payload bytes queued for the page above which the sources of events are asked to wait,
    // and the most one delivery script carries (a single larger event still goes alone). A
    // terminal's prompt after Ctrl+C is drawn only after everything queued before it, so the
    // mark holds a batch with the page and one more, no more than it takes to keep it busy.
    static constexpr std::size_t kBacklogHigh = 512 * 1024;
    static constexpr std::size_t kBatchBytes = 256 * 1024;
    // What runs a batch in the page; the batch's JSON is its argument `text`.
    static constexpr std::string_view kDeliveryBody =
        "var b=window.__VC_BRIDGE__;return b?b.__deliverAll(JSON.parse(text)):null;";

private:
    struct Listener {
        std::string event;
        std::int64_t handler;
    };
    struct Queued {
        std::string event;
        std::string payload;
    };
    // Under queue_mutex_. A lane exists while it has events queued or with the page.
    struct Lane {
        std::deque<Queued> queue;
        bool delivering = false;    // a batch is with the page
        std::size_t in_flight = 0;  // its payload bytes
        std::size_t backlog = 0;    // payload bytes queued or with the page
    };
    void answer(std::uint64_t id, Reply reply);
    void flush();
    void delivered(const std::string& lane, std::uint64_t page);
    void forget_queue();
    // The JSON of a batch's deliveries, or empty when nobody listens to any of them.
    std::string delivery_groups(const std::deque<Queued>& batch) const;

    Shell& shell_;
    CommandHandler handler_;
    ShellOperations ops_;
    // UI thread only.
    std::map<std::int64_t, Listener> listeners_;
    std::int64_t next_event_id_ = 1;
    // Under queue_mutex_ (the lanes are filled from any thread).
    mutable std::mutex queue_mutex_;
    std::map<std::string, Lane, std::less<>> lanes_;
    bool flush_scheduled_ = false;
    std::uint64_t page_ = 0;  // counts page loads, so a late completion of an old page is known
};

}  // namespace vc::shell
