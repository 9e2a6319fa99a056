#include "app/run.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "app/self_check.hpp"
#include "app/terminal_events.hpp"
#include "shell/page_bridge.hpp"
#include "shell/single_instance.hpp"

namespace vc {

namespace {

constexpr int kFatalStatus = 101;

[[noreturn]] void fatal(const std::string& message, const std::string& detail) {
    std::cerr << message << ": " << detail << std::endl;
    std::_Exit(kFatalStatus);
}

std::string describe(const Error& e) {
    return e.cause.empty() ? e.message : e.message + ": " + e.cause;
}

// Builds the application context on a thread with an 8 MiB stack, as the page assets and the
// configuration may need more than the main thread's default.
shell::ShellConfig build_context() {
    struct Job {
        shell::ShellConfig config;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            j->config.identifier = kAppIdentifier;
            j->config.assets = &shell::embedded_assets();
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal("unable to create thread with 8MiB stack", std::strerror(rc));
    pthread_join(thread, nullptr);
    return std::move(job.config);
}

// The server list, host keys and settings are the user's alone: the directory is 0700 and
// data.db 0600 (SQLite gives its journal files the database file's mode). Installations made
// with the wider modes of earlier versions are narrowed. A chmod that fails (someone else's
// directory) is left to the open that follows to report.
void make_private(const std::filesystem::path& dir, const std::string& db_path) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) ::chmod(dir.c_str(), S_IRWXU);
    const int fd =
        ::open(db_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::fchmod(fd, S_IRUSR | S_IWUSR);
        ::close(fd);
    }
}

}  // namespace

std::filesystem::path app_data_dir() {
    namespace fs = std::filesystem;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / kAppIdentifier;
    const char* home = std::getenv("HOME");
    if (home && *home && fs::path(home).is_absolute()) {
        return fs::path(home) / ".config" / kAppIdentifier;
    }
    return ".tamsolv";
}

std::shared_ptr<AppState> init_app_state(Runtime& runtime, EventSink emit_event,
                                         LaneEventSink terminal_sink, EventRoom terminal_room) {
    namespace fs = std::filesystem;
    const fs::path dir = app_data_dir();
    std::error_code ec;
    if (!fs::exists(fs::status(dir, ec)) || ec) {
        ec.clear();
        fs::create_directories(dir, ec);
        if (ec) fatal("Failed to create app data directory", ec.message());
    }
    const std::string db_path = (dir / "data.db").string();
    if (db_path.find('\0') == std::string::npos) make_private(dir, db_path);
    auto db = Database::open(db_path);
    if (!db) fatal("Failed to open SQLite database", describe(db.error()));
    if (db_path.find('\0') != std::string::npos) {
        fatal("Failed to open known_hosts connection", "path contains a NUL character");
    }
    auto known = KnownHostsStore::open(db_path);
    if (!known) fatal("Failed to open known_hosts connection", describe(known.error()));

    auto state = std::make_shared<AppState>();
    state->db = std::make_shared<Database>(std::move(db).value());
    state->known_hosts_store = std::make_shared<KnownHostsStore>(std::move(known).value());
    state->pty_manager = std::make_shared<PtySessionManager>();
    state->runtime = &runtime;
    state->terminal_events =
        terminal_sink ? std::make_shared<PageTerminalEmitter>(std::move(terminal_sink),
                                                              std::move(terminal_room))
                      : std::make_shared<PageTerminalEmitter>(emit_event, std::move(terminal_room));
    state->emit_event = std::move(emit_event);
    return state;
}

void on_second_instance(shell::Shell& shell) {
    shell.present();
}

int run() {
    shell::ShellConfig config = build_context();

    // Decided before any window exists and before the database is touched.
    auto [outcome, instance] = shell::SingleInstance::acquire(config.identifier);
    if (outcome == shell::SingleInstance::Outcome::Secondary) return 0;

    SelfCheck self_check = SelfCheck::from_environment();
    self_check.configure(config);

    auto shell = shell::make_gtk_shell(config);
    if (!shell) {
        std::cerr << "error while running Tamsolv application: cannot open display" << std::endl;
        return 1;
    }

    Runtime runtime;
    // Registered once by the setup hook, before the first request can arrive.
    std::shared_ptr<const AppState> state;

    shell::CommandHandler dispatcher = [&state](std::string_view cmd, const nlohmann::json& args,
                                                const shell::Responder& respond) {
        return handle_invoke(state, cmd, args, respond);
    };
    // Bound once the bridge exists; events before that have no page to go to.
    auto events = std::make_shared<EventSink>();
    dispatcher = self_check.wrap(std::move(dispatcher), *shell, events);

    shell::ShellOperations ops;
    shell::Shell* shell_ptr = shell.get();
    ops.open_external = [shell_ptr](const std::string& uri) { shell_ptr->open_external(uri); };
    ops.window_title = config.window.title;
    auto bridge = std::make_shared<shell::PageBridge>(*shell, std::move(dispatcher), ops);
    bridge->attach();

    if (instance) {
        instance->listen(
            [shell_ptr] { shell_ptr->dispatch([shell_ptr] { on_second_instance(*shell_ptr); }); });
    }

    std::weak_ptr<shell::PageBridge> weak_bridge = bridge;
    *events = [weak_bridge](std::string event, std::string payload) {
        if (auto b = weak_bridge.lock()) b->emit(std::move(event), std::move(payload));
    };
    LaneEventSink terminal_sink = [weak_bridge](std::string lane, std::string event,
                                                std::string payload) {
        if (auto b = weak_bridge.lock())
            b->emit(std::move(event), std::move(payload), std::move(lane));
    };
    // A tab's readers wait while the page has a full backlog of that tab's events still to take.
    EventRoom room = [weak_bridge](std::string_view lane) {
        auto b = weak_bridge.lock();
        return !b || b->has_room(lane);
    };
    const int status =
        shell->run([&] { state = init_app_state(runtime, *events, terminal_sink, room); });
    // Closing the window ends the process; sessions and connections end with it.
    std::fflush(stdout);
    std::_Exit(status);
}

}  // namespace vc
