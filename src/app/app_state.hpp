#pragma once
// The shared state of the app, registered once at start-up and never changed after: handles
// to the main store, the host key store and the terminal sessions, plus the runtime and the
// event channel to the page that asynchronous command bodies need.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "hostkeys/store.hpp"
#include "ssh/pty.hpp"
#include "ssh/shared_probe.hpp"
#include "store/db.hpp"

namespace vc {

class Runtime;

// Sends one event to the page: its name and the JSON text of its payload. Any thread.
using EventSink = std::function<void(std::string event, std::string payload_json)>;
// The same with the event's lane (a terminal's tab id): the events of one lane reach the page in
// order and are held back together when the page cannot keep up with them; lanes never wait for
// one another.
using LaneEventSink =
    std::function<void(std::string lane, std::string event, std::string payload_json)>;
// Whether the page's end of the event channel can take more of a lane now (any thread); empty:
// always.
using EventRoom = std::function<bool(std::string_view lane)>;

struct AppState {
    std::shared_ptr<Database> db;
    std::shared_ptr<KnownHostsStore> known_hosts_store;
    std::shared_ptr<PtySessionManager> pty_manager;
    // System information and live metrics: one login for callers that ask at the same time.
    std::shared_ptr<SharedProbe> probes = std::make_shared<SharedProbe>();

    // Not shared state in the strict sense: where command bodies run and how events leave.
    Runtime* runtime = nullptr;
    EventSink emit_event;
    // The application handle of create_pty_session: "terminal-output" events to the page.
    std::shared_ptr<TerminalOutputEmitter> terminal_events;
};

}  // namespace vc
