/*
 * Carries requests from the page to command handlers and sends replies and events back.
 * handle_message parses a request, settles listen and unlisten itself and passes the rest to
 * route_request; each reply returns through answer, which hops to the UI thread. Events take
 * another path: emit queues them by lane under queue_mutex_, and flush sends at most one batch per
 * lane at a time, the next following when the page has taken the last. A page reset clears
 * listeners and queues and raises page_, so that late completions for the old page are ignored.
 */
#include "shell/page_bridge.hpp"

#include <vector>

#include "protocol/args.hpp"
#include "protocol/json_writer.hpp"

#include "shell/navigation.hpp"
#include "shell/permissions.hpp"
#include "shell/request_json.hpp"

namespace vc::shell {

// Gives a quoted literal that serves as JSON and as script source. Invalid UTF-8 is replaced,
// where the default dump would throw.
std::string json_text(std::string_view s) {
    return nlohmann::json(std::string(s))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string unknown_command_error(std::string_view cmd) {
    return "command " + std::string(cmd) + " not found";
}

// A handler that returns true has taken on the duty to respond, now or later; false means it
// doesn't know the command, and the error is sent here. The other paths respond before returning.
void route_request(std::string_view cmd, const nlohmann::json& args, const PageOrigin& origin,
                   const CommandHandler& handler, const ShellOperations& ops,
                   const Responder& respond) {
    switch (check_permission(cmd, origin.window_label, origin.app_origin)) {
        case Permission::AppCommand:
            if (!handler || !handler(cmd, args, respond)) {
                respond(Reply::error(unknown_command_error(cmd)));
            }
            return;
        case Permission::Refused:
            respond(Reply::error((cmd.rfind("plugin:", 0) == 0 ? "shell operation " : "command ") +
                                 std::string(cmd) + " is not allowed for this page"));
            return;
        case Permission::Granted:
            break;
    }
    if (cmd == "plugin:shell|open") {
        const auto it = args.find("path");
        if (it == args.end() || !it->is_string()) {
            respond(Reply::error("invalid args `path` for command `open`: expected a string"));
            return;
        }
        // rdp passes is_external_scheme, so a clicked link may use it, but this command refuses
        // it.
        const std::string uri = it->get<std::string>();
        // Only addresses of the system's handlers: never a local file or program.
        if (!is_external_scheme(uri) || lower_scheme(uri) == "rdp") {
            respond(Reply::error("address not allowed: " + uri));
            return;
        }
        if (ops.open_external) ops.open_external(uri);
        // Says only that the request was accepted: the launch reports no result.
        respond(Reply::value("null"));
        return;
    }
    if (cmd == "plugin:app|name") return respond(Reply::value(json_text("Veltor Console")));
    if (cmd == "plugin:app|version") return respond(Reply::value(json_text(VC_VERSION)));
    if (cmd == "plugin:app|identifier") {
        return respond(Reply::value(json_text("com.tamsolv.desktop")));
    }
    if (cmd == "plugin:window|title") return respond(Reply::value(json_text(ops.window_title)));
    // Reached by an operation that is permitted but has no branch above.
    respond(Reply::error("shell operation " + std::string(cmd) + " is not available"));
}

PageBridge::PageBridge(Shell& shell, CommandHandler handler, ShellOperations ops)
    : shell_(shell), handler_(std::move(handler)), ops_(std::move(ops)) {}

// Call this once a shared_ptr owns the bridge. In the constructor weak_from_this would still be
// empty, and every message would be dropped. The weak pointers let the bridge die while the shell
// still holds these callbacks.
void PageBridge::attach() {
    std::weak_ptr<PageBridge> weak = weak_from_this();
    shell_.on_message([weak](std::string_view text, const PageOrigin& origin) {
        if (auto self = weak.lock()) self->handle_message(text, origin);
    });
    shell_.on_page_reset([weak] {
        auto self = weak.lock();
        if (!self) return;
        // The old page's listeners, its undelivered events and the delivery it was taking are
        // gone with it.
        self->listeners_.clear();
        self->forget_queue();
        if (self->ops_.page_gone) self->ops_.page_gone();
    });
}

// A successful reply's text goes in as it is, so it must already be JSON; an error is plain text
// and gets quoted. Id 7 with the error `no` gives __resolve(7,false,"no"). The leading test makes
// the script do nothing on a page without the bridge.
std::string PageBridge::reply_script(std::uint64_t id, const Reply& reply) {
    std::string js = "window.__VC_BRIDGE__&&window.__VC_BRIDGE__.__resolve(";
    js += std::to_string(id);
    js += reply.ok ? ",true," : ",false,";
    if (reply.ok) {
        js += reply.text.empty() ? "null" : reply.text;
    } else {
        js += json_text(reply.text);
    }
    js += ");";
    return js;
}

// Can be called from any thread, since the script is evaluated only in the dispatched function.
void PageBridge::answer(std::uint64_t id, Reply reply) {
    std::weak_ptr<PageBridge> weak = weak_from_this();
    shell_.dispatch([weak, id, reply = std::move(reply)] {
        if (auto self = weak.lock()) self->shell_.eval(reply_script(id, reply));
    });
}

void PageBridge::handle_message(std::string_view text, const PageOrigin& origin) {
    ParsedRequest parsed = parse_request_json(text);
    if (!parsed.error.empty()) {
        // A page waits for every request it sent; one it can be told about is answered.
        if (const auto id = find_request_id(text)) answer(*id, Reply::error(parsed.error));
        return;
    }
    nlohmann::json& msg = parsed.value;
    // Without a usable id there is no request to answer, so the message is dropped.
    if (!msg.is_object() || !msg.contains("id") || !msg["id"].is_number_unsigned()) return;
    const std::uint64_t id = msg["id"].get<std::uint64_t>();
    if (!msg.contains("cmd") || !msg["cmd"].is_string()) {
        answer(id, Reply::error("invalid request: no command name"));
        return;
    }
    const std::string cmd = msg["cmd"].get<std::string>();
    nlohmann::json args = msg.contains("args") ? msg["args"] : nlohmann::json::object();
    // Missing and null arguments both become an empty object, so handlers can look up keys without
    // a test.
    if (args.is_null()) args = nlohmann::json::object();

    std::weak_ptr<PageBridge> weak = weak_from_this();
    // The answer may come from a worker thread and after this page is gone; it always hops to
    // the UI thread and is dropped when the bridge itself is gone.
    Responder respond = [weak, id](Reply reply) {
        if (auto self = weak.lock()) self->answer(id, std::move(reply));
    };

    // The event commands are handled here because they need listeners_. If refused, they fall
    // through to route_request, which sends the refusal.
    const bool allowed =
        check_permission(cmd, origin.window_label, origin.app_origin) == Permission::Granted;
    if (allowed && cmd == "plugin:event|listen") {
        const auto ev = args.find("event");
        const auto handler = args.find("handler");
        if (ev == args.end() || !ev->is_string() || handler == args.end() ||
            !handler->is_number_integer()) {
            respond(Reply::error("invalid args for command `listen`: event and handler required"));
            return;
        }
        // The page gets this id as its reply and hands it back as eventId to unlisten.
        const std::int64_t event_id = next_event_id_++;
        listeners_[event_id] = Listener{ev->get<std::string>(), handler->get<std::int64_t>()};
        respond(Reply::value(std::to_string(event_id)));
        return;
    }
    if (allowed && cmd == "plugin:event|unlisten") {
        const auto eid = args.find("eventId");
        if (eid != args.end() && eid->is_number_integer())
            listeners_.erase(eid->get<std::int64_t>());
        respond(Reply::value("null"));
        return;
    }
    route_request(cmd, args, origin, handler_, ops_, respond);
}

// Queues an event and schedules a flush only if none is pending: three calls in a row cause one
// dispatch. It never refuses an event, so producers that must hold back should ask has_room first.
void PageBridge::emit(std::string event, std::string payload_json, std::string lane) {
    bool schedule = false;
    {
        std::lock_guard lock(queue_mutex_);
        auto it = lanes_.find(lane);
        if (it == lanes_.end()) it = lanes_.emplace(std::move(lane), Lane{}).first;
        it->second.backlog += payload_json.size();
        it->second.queue.push_back(Queued{std::move(event), std::move(payload_json)});
        schedule = !flush_scheduled_;
        flush_scheduled_ = true;
    }
    if (!schedule) return;
    std::weak_ptr<PageBridge> weak = weak_from_this();
    shell_.dispatch([weak] {
        if (auto self = weak.lock()) self->flush();
    });
}

// A lane that isn't there has room, because delivered erases lanes once they are drained. The
// backlog counts queued bytes and those in flight.
bool PageBridge::has_room(std::string_view lane) const {
    std::lock_guard lock(queue_mutex_);
    const auto it = lanes_.find(lane);
    return it == lanes_.end() || it->second.backlog < kBacklogHigh;
}

void PageBridge::forget_queue() {
    std::lock_guard lock(queue_mutex_);
    lanes_.clear();
    // Completions still to come carry the old number, and delivered discards them.
    ++page_;
}

// Say events a, a, b are queued and the one listener has callback 5, event id 1 and name a: the
// result is [["a",[[5,1]],[p1,p2]]]. Only neighbours are grouped, so the order of events is kept.
// An empty result means that nobody listens.
std::string PageBridge::delivery_groups(const std::deque<Queued>& batch) const {
    // One group per run of events of one name: [name, [[callback, event id]...], [payload...]].
    std::string js = "[";
    bool any = false;
    for (std::size_t i = 0; i < batch.size();) {
        std::size_t j = i;
        while (j < batch.size() && batch[j].event == batch[i].event) ++j;
        std::string targets;
        for (const auto& [event_id, l] : listeners_) {
            if (l.event != batch[i].event) continue;
            if (!targets.empty()) targets += ',';
            targets += "[" + std::to_string(l.handler) + "," + std::to_string(event_id) + "]";
        }
        if (!targets.empty()) {
            if (any) js += ',';
            any = true;
            js += "[" + json_text(batch[i].event) + ",[" + targets + "],[";
            for (std::size_t k = i; k < j; ++k) {
                if (k != i) js += ',';
                js += batch[k].payload.empty() ? std::string("null") : batch[k].payload;
            }
            js += "]]";
        }
        i = j;
    }
    if (!any) return {};
    js += "]";
    return js;
}

// Reads listeners_ without a lock, so it must run on the UI thread, where handle_message changes
// them.
void PageBridge::flush() {
    struct Delivery {
        std::string lane;
        std::deque<Queued> batch;
        std::size_t bytes = 0;
    };
    // A lane whose batch nobody listens to is done with it at once and may have another.
    for (bool again = true; again;) {
        again = false;
        std::vector<Delivery> deliveries;
        std::uint64_t page = 0;
        {
            std::lock_guard lock(queue_mutex_);
            // Cleared under the lock that guards the queues, so an event added after this pass
            // schedules a new flush.
            flush_scheduled_ = false;
            page = page_;
            for (auto& [name, lane] : lanes_) {
                // A lane with a delivery under way flushes again once the page has taken it.
                if (lane.delivering || lane.queue.empty()) continue;
                Delivery d{name, {}, 0};
                // The first event is taken whatever its size, or one above kBatchBytes would block
                // its lane forever. With a limit of 100, payloads of 60, 30 and 20 give a batch of
                // 90 and leave 20 waiting.
                while (!lane.queue.empty() &&
                       (d.batch.empty() ||
                        d.bytes + lane.queue.front().payload.size() <= kBatchBytes)) {
                    d.bytes += lane.queue.front().payload.size();
                    d.batch.push_back(std::move(lane.queue.front()));
                    lane.queue.pop_front();
                }
                // One delivery at a time keeps a lane's events in order.
                lane.delivering = true;
                lane.in_flight = d.bytes;
                deliveries.push_back(std::move(d));
            }
        }
        // The lock is released by now: eval_async may call its callback at once, and delivered
        // takes the same mutex.
        for (Delivery& d : deliveries) {
            std::string groups = delivery_groups(d.batch);
            if (groups.empty()) {
                // Nobody listens to these.
                delivered(d.lane, page);
                again = true;
                continue;
            }
            std::weak_ptr<PageBridge> weak = weak_from_this();
            shell_.eval_async(std::string(kDeliveryBody), std::move(groups),
                              [weak, lane = std::move(d.lane), page] {
                auto self = weak.lock();
                if (!self) return;
                // The lane must be marked free before the flush, which would otherwise skip it.
                self->delivered(lane, page);
                self->flush();
            });
        }
    }
}

// Ends a lane's delivery and gives back its bytes: a backlog of 110 with 90 in flight drops to 20.
// Events still queued wait for the caller's next flush.
void PageBridge::delivered(const std::string& name, std::uint64_t page) {
    std::lock_guard lock(queue_mutex_);
    if (page_ != page) return;  // that page is gone, and its backlog with it
    const auto it = lanes_.find(name);
    if (it == lanes_.end()) return;
    Lane& lane = it->second;
    lane.delivering = false;
    lane.backlog -= lane.in_flight;
    lane.in_flight = 0;
    if (lane.queue.empty()) lanes_.erase(it);
}

}  // namespace vc::shell
