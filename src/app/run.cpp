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
#include "app/start_notice.hpp"
#include "app/terminal_events.hpp"
#include "secrets/vault_file.hpp"
#include "ssh/askpass.hpp"
#include "ssh/pty.hpp"
#include "ssh/host_key_policy.hpp"
#include "shell/page_bridge.hpp"
#include "shell/single_instance.hpp"
#include "store/recovery.hpp"

namespace vc {

namespace {

constexpr int kFatalStatus = 101;

[[noreturn]] void fatal(const std::string& message, const std::string& detail) {
    std::cerr << message << ": " << detail << std::endl;
    std::_Exit(kFatalStatus);
}

// The same, and in a window first: a user who started the console from a menu has no
// terminal to read standard error on.
[[noreturn]] void fatal(const StartupReporter& report, const std::string& message,
                        const std::string& detail, const std::string& path) {
    std::cerr << message << ": " << detail << std::endl;
    if (report) {
        report(StartupMessage{true, "Veltor Console cannot start", message,
                              detail + "\n\nFile: " + path});
    }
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
                                         LaneEventSink terminal_sink, EventRoom terminal_room,
                                         StartupReporter report) {
    namespace fs = std::filesystem;
    const fs::path dir = app_data_dir();
    std::error_code ec;
    if (!fs::exists(fs::status(dir, ec)) || ec) {
        ec.clear();
        fs::create_directories(dir, ec);
        if (ec) fatal(report, "Failed to create app data directory", ec.message(), dir.string());
    }
    vault_file::remove_stale_temp_files();
    remove_stale_askpass_dirs();
    const auto vault = vault_file::check_at_start();
    const std::string db_path = (dir / "data.db").string();
    if (db_path.find('\0') == std::string::npos) make_private(dir, db_path);
    auto opened = open_store(db_path);
    if (!opened) fatal(report, "Failed to open SQLite database", describe(opened.error()), db_path);
    if (db_path.find('\0') != std::string::npos) {
        fatal(report, "Failed to open known_hosts connection", "path contains a NUL character",
              db_path);
    }
    auto known = KnownHostsStore::open(db_path);
    if (!known) {
        fatal(report, "Failed to open known_hosts connection", describe(known.error()), db_path);
    }
    if (auto notice = start_notice(opened->set_aside, vault, "data.db"); notice && report) {
        report(*notice);
    }

    // Every ssh of the console reads the keys the user trusted from here (and writes nowhere).
    auto ssh_file = std::make_shared<KnownHostsFile>(dir / "known_hosts");
    set_console_known_hosts_file(ssh_file->path());
    known->attach_ssh_file(ssh_file);

    auto state = std::make_shared<AppState>();
    state->db = std::make_shared<Database>(std::move(opened->db));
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

void close_app_state(const AppState& state) {
    // The main connection last: the last one to close takes the WAL into data.db and removes it.
    if (state.known_hosts_store) (void)state.known_hosts_store->close();
    if (state.db) (void)state.db->close();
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
    // A reload or a navigation leaves no page to show a terminal: its sessions end, and with
    // them the askpass sockets that would hand their password to any process of the user.
    ops.page_gone = [&state] {
        if (state) state->pty_manager->close_all();
    };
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
    StartupReporter report = [&self_check, shell_ptr](const StartupMessage& m) {
        self_check.report_dialog(m.fatal, m.title, m.text, m.detail);
        shell_ptr->show_message(m.fatal ? shell::MessageKind::Error : shell::MessageKind::Warning,
                                m.title, m.text, m.detail);
    };
    const int status = shell->run(
        [&] { state = init_app_state(runtime, *events, terminal_sink, room, std::move(report)); });
    // The window closed or the process was asked to end (SIGTERM, SIGINT): the stores are
    // closed, so data.db alone holds everything. Terminal sessions and their connections end
    // with the process.
    if (state) close_app_state(*state);
    std::fflush(stdout);
    std::_Exit(status);
}

}  // namespace vc
