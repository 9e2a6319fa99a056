#include "shell/page_bridge.hpp"

#include "protocol/args.hpp"
#include "protocol/json_writer.hpp"

#include "shell/navigation.hpp"
#include "shell/permissions.hpp"
#include "shell/request_json.hpp"

namespace vc::shell {

std::string json_text(std::string_view s) {
    return nlohmann::json(std::string(s))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string unknown_command_error(std::string_view cmd) {
    return "command " + std::string(cmd) + " not found";
}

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
        const std::string uri = it->get<std::string>();
        // Only addresses of the system's handlers: never a local file or program.
        if (!is_external_scheme(uri) || lower_scheme(uri) == "rdp") {
            respond(Reply::error("address not allowed: " + uri));
            return;
        }
        if (ops.open_external) ops.open_external(uri);
        respond(Reply::value("null"));
        return;
    }
    if (cmd == "plugin:app|name") return respond(Reply::value(json_text("Veltor Console")));
    if (cmd == "plugin:app|version") return respond(Reply::value(json_text(VC_VERSION)));
    if (cmd == "plugin:app|identifier") {
        return respond(Reply::value(json_text("com.tamsolv.desktop")));
    }
    if (cmd == "plugin:window|title") return respond(Reply::value(json_text(ops.window_title)));
    respond(Reply::error("shell operation " + std::string(cmd) + " is not available"));
}

PageBridge::PageBridge(Shell& shell, CommandHandler handler, ShellOperations ops)
    : shell_(shell), handler_(std::move(handler)), ops_(std::move(ops)) {}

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
    });
}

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
    if (!msg.is_object() || !msg.contains("id") || !msg["id"].is_number_unsigned()) return;
    const std::uint64_t id = msg["id"].get<std::uint64_t>();
    if (!msg.contains("cmd") || !msg["cmd"].is_string()) {
        answer(id, Reply::error("invalid request: no command name"));
        return;
    }
    const std::string cmd = msg["cmd"].get<std::string>();
    nlohmann::json args = msg.contains("args") ? msg["args"] : nlohmann::json::object();
    if (args.is_null()) args = nlohmann::json::object();

    std::weak_ptr<PageBridge> weak = weak_from_this();
    // The answer may come from a worker thread and after this page is gone; it always hops to
    // the UI thread and is dropped when the bridge itself is gone.
    Responder respond = [weak, id](Reply reply) {
        if (auto self = weak.lock()) self->answer(id, std::move(reply));
    };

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

void PageBridge::emit(std::string event, std::string payload_json) {
    bool schedule = false;
    {
        std::lock_guard lock(queue_mutex_);
        backlog_ += payload_json.size();
        queue_.push_back(Queued{std::move(event), std::move(payload_json)});
        schedule = !flush_scheduled_;
        flush_scheduled_ = true;
    }
    if (!schedule) return;
    std::weak_ptr<PageBridge> weak = weak_from_this();
    shell_.dispatch([weak] {
        if (auto self = weak.lock()) self->flush();
    });
}

void PageBridge::forget_queue() {
    std::lock_guard lock(queue_mutex_);
    std::size_t bytes = in_flight_;
    for (const auto& q : queue_) bytes += q.payload.size();
    queue_.clear();
    in_flight_ = 0;
    delivering_ = false;
    ++page_;
    backlog_ -= bytes;
}

void PageBridge::flush() {
    for (;;) {
        std::deque<Queued> batch;
        std::size_t bytes = 0;
        {
            std::lock_guard lock(queue_mutex_);
            flush_scheduled_ = false;
            // The delivery under way flushes again once the page has taken it.
            if (delivering_) return;
            while (!queue_.empty() &&
                   (batch.empty() || bytes + queue_.front().payload.size() <= kBatchBytes)) {
                bytes += queue_.front().payload.size();
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        if (batch.empty()) return;

        // One group per run of events of one name: [name, [[callback, event id]...], [payload...]].
        std::string js = "var b=window.__VC_BRIDGE__;return b?b.__deliverAll([";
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
        js += "]):null;";
        if (!any) {
            // Nobody listens to these: they are done with.
            backlog_ -= bytes;
            continue;
        }
        std::uint64_t page = 0;
        {
            std::lock_guard lock(queue_mutex_);
            delivering_ = true;
            in_flight_ = bytes;
            page = page_;
        }
        std::weak_ptr<PageBridge> weak = weak_from_this();
        shell_.eval_async(std::move(js), [weak, page] {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard lock(self->queue_mutex_);
                if (self->page_ != page) return;  // that page is gone, and its backlog with it
                self->delivering_ = false;
                self->backlog_ -= self->in_flight_;
                self->in_flight_ = 0;
            }
            self->flush();
        });
        return;
    }
}

}  // namespace vc::shell
