/*
 * Turns a command name and its JSON arguments into a call of the matching command body and a
 * reply. handle_invoke looks the name up in kCommands, whose lambdas decode the arguments through
 * Args, stop at a decoding error and otherwise call the body. Sync entries run and answer on the
 * calling thread before handle_invoke returns; Async entries run as a detached coroutine that
 * answers later. On both paths to_reply converts the body's Answer, and a std::exception becomes
 * an error reply. command_table hands out names and modes taken from the same table, so the two
 * cannot disagree.
 */
#include "app/dispatcher.hpp"

#include <array>
#include <exception>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/detached.hpp>

#include "app/commands/exec.hpp"
#include "app/commands/files.hpp"
#include "app/commands/keys.hpp"
#include "app/commands/local.hpp"
#include "app/commands/logs.hpp"
#include "app/commands/metrics.hpp"
#include "app/commands/network.hpp"
#include "app/commands/services.hpp"
#include "app/commands/terminal.hpp"
#include "app/commands/tester.hpp"
#include "app/runtime.hpp"
#include "protocol/args.hpp"

namespace vc {

namespace {

using Json = nlohmann::json;
using boost::asio::awaitable;
using namespace vc::commands;

// Reads the arguments of one request in order; after the first failure every later read is
// skipped and `error` holds the argument error text.
class Args {
public:
    // Keeps a view and a reference, not copies, so the name and the JSON must outlive this object.
    Args(std::string_view command, const Json& args) : command_(command), args_(args) {}

    // A failed or skipped read gives back T{}, which does not show the failure by itself. With a
    // bad "host" and a bad "port", get("host") sets error, get("port") returns 0 without looking
    // at the JSON, and the reply carries the host's error alone.
    template <class T>
    T get(std::string_view key) {
        if (error) return T{};
        auto r = args::from_command<T>(command_, key, args_);
        if (!r) {
            error = std::move(r).error().message;
            return T{};
        }
        return std::move(r).value();
    }

    // Empty until a read fails. It has to be tested before a value that was read is used.
    std::optional<std::string> error;

private:
    std::string_view command_;
    const Json& args_;
};

using Str = std::string;
using OptStr = std::optional<std::string>;
using SyncBody = Answer (*)(Args&, const AppState&);
using AsyncBody = awaitable<Answer> (*)(Args&, const AppState&);

// Every body is called only when all its arguments decoded.
#define VC_FAIL_ON_ARGS(a) \
    if ((a).error) return make_error(*(a).error)
// A coroutine may not contain a plain return, so the Async lambdas need this co_return form.
// Either macro leaves the enclosing lambda, and belongs after the last get and before the first
// use of a value.
#define VC_CO_FAIL_ON_ARGS(a) \
    if ((a).error) co_return make_error(*(a).error)

// mode decides which of the two pointers handle_invoke calls, and it does so without a null check:
// a Sync row must set sync, an Async row async. name views a string literal, so it stays valid for
// the whole run.
struct Entry {
    std::string_view name;
    CommandMode mode;
    SyncBody sync = nullptr;
    AsyncBody async = nullptr;
};

// The value of an Answer is JSON text, so the quotes belong to it: the caller receives the JSON
// string "pong".
Answer do_ping(Args&, const AppState&) {
    return std::string("\"pong\"");
}

// The count must follow the rows: a row too many does not compile, while a count set too high
// leaves rows at the end with an empty name and null pointers. The lambdas capture nothing, which
// is what lets them convert to plain function pointers. Key strings such as "keyRef" are the names
// the caller has to send.
const std::array<Entry, 42> kCommands{{
    {"ping", CommandMode::Sync, &do_ping},
    {"get_servers", CommandMode::Sync, [](Args&, const AppState& s) { return get_servers(s); }},
    {"save_server", CommandMode::Sync,
     [](Args& a, const AppState& s) -> Answer {
         auto server = a.get<ServerConfig>("server");
         // Without this check a failed read would pass a default-constructed ServerConfig on to
         // save_server.
         VC_FAIL_ON_ARGS(a);
         return save_server(s, server);
     }},
    {"delete_server", CommandMode::Sync,
     [](Args& a, const AppState& s) -> Answer {
         auto id = a.get<Str>("id");
         VC_FAIL_ON_ARGS(a);
         return delete_server(s, id);
     }},
    {"get_app_settings", CommandMode::Sync,
     [](Args&, const AppState& s) { return get_app_settings(s); }},
    {"update_app_settings", CommandMode::Sync,
     [](Args& a, const AppState& s) -> Answer {
         auto settings = a.get<AppSettings>("settings");
         VC_FAIL_ON_ARGS(a);
         return update_app_settings(s, settings);
     }},
    {"store_secret", CommandMode::Sync,
     [](Args& a, const AppState&) -> Answer {
         auto key_ref = a.get<Str>("keyRef");
         auto secret = a.get<SecretString>("secret");
         VC_FAIL_ON_ARGS(a);
         return store_secret(key_ref, secret);
     }},
    {"has_secret", CommandMode::Sync,
     [](Args& a, const AppState&) -> Answer {
         auto key_ref = a.get<Str>("keyRef");
         VC_FAIL_ON_ARGS(a);
         return has_secret(key_ref);
     }},
    {"delete_secret", CommandMode::Sync,
     [](Args& a, const AppState&) -> Answer {
         auto key_ref = a.get<Str>("keyRef");
         VC_FAIL_ON_ARGS(a);
         return delete_secret(key_ref);
     }},
    {"list_known_hosts", CommandMode::Sync,
     [](Args&, const AppState& s) { return list_known_hosts(s); }},
    {"trust_host_key", CommandMode::Sync,
     [](Args& a, const AppState& s) -> Answer {
         auto host = a.get<Str>("host");
         auto port = a.get<std::uint16_t>("port");
         auto key_type = a.get<Str>("keyType");
         auto fingerprint = a.get<Str>("fingerprint");
         VC_FAIL_ON_ARGS(a);
         // This body takes the store itself instead of the state. The pointer is dereferenced
         // untested, so known_hosts_store must be set.
         return trust_host_key(host, port, key_type, fingerprint, *s.known_hosts_store);
     }},
    {"remove_known_host", CommandMode::Sync,
     [](Args& a, const AppState& s) -> Answer {
         auto host = a.get<Str>("host");
         auto port = a.get<std::uint16_t>("port");
         VC_FAIL_ON_ARGS(a);
         return remove_known_host(s, host, port);
     }},
    {"discover_ssh_keys", CommandMode::Sync,
     [](Args&, const AppState&) { return discover_ssh_keys(); }},
    {"generate_ssh_key", CommandMode::Sync,
     [](Args& a, const AppState&) -> Answer {
         auto filename = a.get<Str>("filename");
         auto comment = a.get<Str>("comment");
         auto passphrase = a.get<std::optional<SecretString>>("passphrase");
         VC_FAIL_ON_ARGS(a);
         return generate_ssh_key(filename, comment, passphrase);
     }},
    {"test_ssh_connection", CommandMode::Async, nullptr,
     [](Args& a, const AppState& s) -> awaitable<Answer> {
         // An awaitable starts to run when it is awaited, so the Async rows decode their arguments
         // inside the spawned task, under handle_invoke's try, and not on the thread that made the
         // request.
         auto host = a.get<Str>("host");
         auto port = a.get<std::uint16_t>("port");
         auto username = a.get<Str>("username");
         auto auth_type = a.get<AuthType>("authType");
         auto key_path = a.get<OptStr>("keyPath");
         auto password = a.get<std::optional<SecretString>>("password");
         auto server_id = a.get<OptStr>("serverId");
         VC_CO_FAIL_ON_ARGS(a);
         // The locals are not used again, so they are moved into the body's by-value parameters,
         // which last as long as the body runs.
         co_return co_await test_ssh_connection(s, std::move(host), port, std::move(username),
                                                auth_type, std::move(key_path), std::move(password),
                                                std::move(server_id));
     }},
    {"create_pty_session", CommandMode::Async, nullptr,
     [](Args& a, const AppState& s) -> awaitable<Answer> {
         auto tab_id = a.get<Str>("tabId");
         auto server_id = a.get<Str>("serverId");
         auto cols = a.get<std::uint16_t>("cols");
         auto rows = a.get<std::uint16_t>("rows");
         auto title = a.get<Str>("title");
         VC_CO_FAIL_ON_ARGS(a);
         co_return co_await create_pty_session(s, std::move(tab_id), std::move(server_id), cols,
                                               rows, std::move(title));
     }},
    {"write_pty_input", CommandMode::Async, nullptr,
     [](Args& a, const AppState& s) -> awaitable<Answer> {
         auto tab_id = a.get<Str>("tabId");
         auto data = a.get<Str>("data");
         VC_CO_FAIL_ON_ARGS(a);
         co_return co_await write_pty_input(s, std::move(tab_id), std::move(data));
     }},
    {"close_pty_session", CommandMode::Async, nullptr,
     [](Args& a, const AppState& s) -> awaitable<Answer> {
         auto tab_id = a.get<Str>("tabId");
         VC_CO_FAIL_ON_ARGS(a);
         co_return co_await close_pty_session(s, std::move(tab_id));
     }},
    {"resize_pty_session", CommandMode::Sync,
     [](Args& a, const AppState& s) -> Answer {
         // A Sync row among Async neighbours: it runs on the calling thread and does not wait for
         // a create_pty_session task still under way.
         auto tab_id = a.get<Str>("tabId");
         auto cols = a.get<std::uint16_t>("cols");
         auto rows = a.get<std::uint16_t>("rows");
         VC_FAIL_ON_ARGS(a);
         return resize_pty_session(s, tab_id, cols, rows);
     }},
    {"check_terminal_safety", CommandMode::Sync,
     [](Args& a, const AppState&) -> Answer {
         auto command = a.get<Str>("command");
         VC_FAIL_ON_ARGS(a);
         return check_terminal_safety(command);
     }},
    {"get_live_metrics", CommandMode::Async, nullptr,
     [](Args& a, const AppState& s) -> awaitable<Answer> {
         auto server_id = a.get<Str>("serverId");
         VC_CO_FAIL_ON_ARGS(a);
         co_return co_await get_live_metrics(s, std::move(server_id));
     }},
    {"query_metrics_history", CommandMode::Sync,
     [](Args& a, const AppState& s) -> Answer {
         auto server_id = a.get<Str>("serverId");
         auto limit = a.get<std::uint32_t>("limit");
         VC_FAIL_ON_ARGS(a);
         return query_metrics_history(s, server_id, limit);
     }},
    {"get_processes", CommandMode::Async, nullptr,
     [](Args& a, const AppState& s) -> awaitable<Answer> {
         auto server_id = a.get<Str>("serverId");
         VC_CO_FAIL_ON_ARGS(a);
         co_return co_await get_processes(s, std::move(server_id));
     }},
    {"kill_process", CommandMode::Async, nullptr,
     [](Args& a, const AppState& s) -> awaitable<Answer> {
         auto server_id = a.get<Str>("serverId");
         // The unsigned type leaves no way to hand the body a negative pid, which kill would read
         // as a process group.
         auto pid = a.get<std::uint32_t>("pid");
         auto signal = a.get<std::int32_t>("signal");
         auto force = a.get<bool>("force");
         VC_CO_FAIL_ON_ARGS(a);
         co_return co_await kill_process(s, std::move(server_id), pid, signal, force);
     }},
    {"get_log_sources", CommandMode::Sync,
     [](Args&, const AppState&) { return get_log_sources(); }},
    {"get_logs", CommandMode::Async, nullptr,
     [](Args& a, const AppState& s) -> awaitable<Answer> {
         auto server_id = a.get<Str>("serverId");
         auto source = a.get<Str>("source");
         auto limit = a.get<std::uint32_t>("limit");
         auto filter_level = a.get<OptStr>("filterLevel");
         auto search = a.get<OptStr>("search");
         VC_CO_FAIL_ON_ARGS(a);
         co_return co_await get_logs(s, std::move(server_id), std::move(source), limit,
                                     std::move(filter_level), std::move(search));
     }},
    {"get_access_history", CommandMode::Sync,
     [](Args& a, const AppState& s) -> Answer {
         auto server_id = a.get<Str>("serverId");
         auto limit = a.get<std::uint32_t>("limit");
         VC_FAIL_ON_ARGS(a);
         return get_access_history(s, server_id, limit);
     }},
    {"get_security_audit", CommandMode::Sync,
     [](Args& a, const AppState&) -> Answer {
         auto server_id = a.get<Str>("serverId");
         VC_FAIL_ON_ARGS(a);
         return get_security_audit(server_id);
     }},
    {"exec_ssh_command", CommandMode::Async, nullptr,
     [](Args& a, const AppState& s) -> awaitable<Answer> {
         auto server_id = a.get<Str>("serverId");
         auto command = a.get<Str>("command");
         auto cwd = a.get<OptStr>("cwd");
         VC_CO_FAIL_ON_ARGS(a);
         co_return co_await exec_ssh_command(s, std::move(server_id), std::move(command),
                                             std::move(cwd));
     }},
    {"get_system_info", CommandMode::Async, nullptr,
     [](Args& a, const AppState& s) -> awaitable<Answer> {
         auto server_id = a.get<Str>("serverId");
         VC_CO_FAIL_ON_ARGS(a);
         co_return co_await get_system_info(s, std::move(server_id));
     }},
    {"reboot_server", CommandMode::Async, nullptr,
     [](Args& a, const AppState& s) -> awaitable<Answer> {
         auto server_id = a.get<Str>("serverId");
         VC_CO_FAIL_ON_ARGS(a);
         co_return co_await reboot_server(s, std::move(server_id));
     }},
    {"stop_server", CommandMode::Async, nullptr,
     [](Args& a, const AppState& s) -> awaitable<Answer> {
         auto server_id = a.get<Str>("serverId");
         VC_CO_FAIL_ON_ARGS(a);
         co_return co_await stop_server(s, std::move(server_id));
     }},
    {"get_services", CommandMode::Async, nullptr,
     [](Args& a, const AppState& s) -> awaitable<Answer> {
         auto server_id = a.get<Str>("serverId");
         VC_CO_FAIL_ON_ARGS(a);
         co_return co_await get_services(s, std::move(server_id));
     }},
    {"manage_service", CommandMode::Async, nullptr,
     [](Args& a, const AppState& s) -> awaitable<Answer> {
         // Decoding settles the types only; manage_service itself refuses an unknown action, or a
         // name with "/" or a wildcard, before it looks up the server.
         auto server_id = a.get<Str>("serverId");
         auto service_name = a.get<Str>("serviceName");
         auto action = a.get<Str>("action");
         VC_CO_FAIL_ON_ARGS(a);
         co_return co_await manage_service(s, std::move(server_id), std::move(service_name),
                                           std::move(action));
     }},
    {"list_directory", CommandMode::Async, nullptr,
     [](Args& a, const AppState& s) -> awaitable<Answer> {
         auto server_id = a.get<Str>("serverId");
         auto dir_path = a.get<Str>("dirPath");
         VC_CO_FAIL_ON_ARGS(a);
         co_return co_await list_directory(s, std::move(server_id), std::move(dir_path));
     }},
    {"read_file_content", CommandMode::Async, nullptr,
     [](Args& a, const AppState& s) -> awaitable<Answer> {
         auto server_id = a.get<Str>("serverId");
         auto file_path = a.get<Str>("filePath");
         VC_CO_FAIL_ON_ARGS(a);
         co_return co_await read_file_content(s, std::move(server_id), std::move(file_path));
     }},
    {"save_file_content", CommandMode::Async, nullptr,
     [](Args& a, const AppState& s) -> awaitable<Answer> {
         auto server_id = a.get<Str>("serverId");
         auto file_path = a.get<Str>("filePath");
         auto content = a.get<Str>("content");
         auto expected_sha256 = a.get<OptStr>("expectedSha256");
         VC_CO_FAIL_ON_ARGS(a);
         co_return co_await save_file_content(s, std::move(server_id), std::move(file_path),
                                              std::move(content), std::move(expected_sha256));
     }},
    {"upload_file_content", CommandMode::Async, nullptr,
     [](Args& a, const AppState& s) -> awaitable<Answer> {
         auto server_id = a.get<Str>("serverId");
         auto remote_path = a.get<Str>("remotePath");
         auto base64_data = a.get<Str>("base64Data");
         // No value counts as true through value_or below; an explicit false stays false.
         auto replace = a.get<std::optional<bool>>("replace");
         VC_CO_FAIL_ON_ARGS(a);
         co_return co_await upload_file_content(s, std::move(server_id), std::move(remote_path),
                                                std::move(base64_data), replace.value_or(true));
     }},
    {"change_server_password", CommandMode::Async, nullptr,
     [](Args& a, const AppState& s) -> awaitable<Answer> {
         auto server_id = a.get<Str>("serverId");
         auto target_username = a.get<Str>("targetUsername");
         auto current_password = a.get<std::optional<SecretString>>("currentPassword");
         auto new_password = a.get<SecretString>("newPassword");
         auto update_saved = a.get<bool>("updateSavedCredentials");
         VC_CO_FAIL_ON_ARGS(a);
         co_return co_await change_server_password(
             s, std::move(server_id), std::move(target_username), std::move(current_password),
             std::move(new_password), update_saved);
     }},
    {"file_action", CommandMode::Async, nullptr,
     [](Args& a, const AppState& s) -> awaitable<Answer> {
         auto server_id = a.get<Str>("serverId");
         auto action = a.get<Str>("action");
         auto path = a.get<Str>("path");
         auto dest = a.get<OptStr>("dest");
         VC_CO_FAIL_ON_ARGS(a);
         co_return co_await file_action(s, std::move(server_id), std::move(action), std::move(path),
                                        std::move(dest));
     }},
    {"get_network_overview", CommandMode::Async, nullptr,
     [](Args& a, const AppState& s) -> awaitable<Answer> {
         auto server_id = a.get<Str>("serverId");
         VC_CO_FAIL_ON_ARGS(a);
         co_return co_await get_network_overview(s, std::move(server_id));
     }},
    {"run_network_diagnostic", CommandMode::Async, nullptr,
     [](Args& a, const AppState& s) -> awaitable<Answer> {
         auto server_id = a.get<Str>("serverId");
         // Only decoding is checked here, as in the other rows; rules on what tool and target may
         // hold belong to the body.
         auto tool = a.get<Str>("tool");
         auto target = a.get<Str>("target");
         VC_CO_FAIL_ON_ARGS(a);
         co_return co_await run_network_diagnostic(s, std::move(server_id), std::move(tool),
                                                   std::move(target));
     }},
}};

#undef VC_FAIL_ON_ARGS
#undef VC_CO_FAIL_ON_ARGS

// The lengths of "ping" and of "change_server_password", the two ends of the table. find_command
// turns away names outside this range without comparing them, so a new row with a name of 3 or 23
// characters could not be found until these change.
constexpr std::size_t kShortestName = 4;
constexpr std::size_t kLongestName = 22;

// Exact, case-sensitive match: "Ping" passes the length test, matches no row and gives null. The
// pointer leads into the static table, so a task may keep it after handle_invoke has returned.
const Entry* find_command(std::string_view cmd) {
    if (cmd.size() < kShortestName || cmd.size() > kLongestName) return nullptr;
    for (const Entry& e : kCommands) {
        if (e.name == cmd) return &e;
    }
    return nullptr;
}

shell::Reply to_reply(Answer answer) {
    if (answer) return shell::Reply::value(std::move(answer).value());
    return shell::Reply::error(std::move(answer).error().message);
}

// For exceptions only; an error that a body returns keeps its own text. A what() of "disk full"
// from get_logs reads "command get_logs failed: disk full".
std::string failure_text(std::string_view cmd, const std::exception& e) {
    return "command " + std::string(cmd) + " failed: " + e.what();
}

}  // namespace

// The span points at a function-local static, built once on the first call, also when threads race
// for it, and kept for the rest of the run, so callers may hold on to it.
std::span<const CommandInfo> command_table() {
    static const auto table = [] {
        std::array<CommandInfo, kCommands.size()> t{};
        for (std::size_t i = 0; i < kCommands.size(); ++i) {
            t[i] = {kCommands[i].name, kCommands[i].mode};
        }
        return t;
    }();
    return table;
}

// False means that the name is not in the table and respond has not been called, so the caller
// still owes an answer. True means that the request was taken: already answered, or, for an Async
// entry, to be answered later through the copied responder.
bool handle_invoke(const std::shared_ptr<const AppState>& state, std::string_view cmd,
                   const Json& args, const shell::Responder& respond) {
    const Entry* entry = find_command(cmd);
    if (!entry) return false;
    // Tested after the lookup, so an unknown name returns false even without a state. Everything
    // below dereferences it.
    if (!state) {
        respond(shell::Reply::error("state not managed for command " + std::string(cmd)));
        return true;
    }
    if (entry->mode == CommandMode::Sync) {
        try {
            // The caller's JSON is used without a copy, since a Sync body is done before
            // handle_invoke returns.
            Args a(entry->name, args);
            respond(to_reply(entry->sync(a, *state)));
        } catch (const std::exception& e) {
            respond(shell::Reply::error(failure_text(cmd, e)));
        }
        return true;
    }
    // The task owns the whole request: its own copies of the arguments, the state handle and
    // the responder. Nothing waits for it. Each task runs on a strand of its own: the branches
    // of a parallel wait (a child's two pipes and its exit) would otherwise run on two worker
    // threads at once, and one branch's end cancelling the other raced the other's own
    // completion and crashed.
    boost::asio::co_spawn(
        boost::asio::make_strand(state->runtime->executor()),
        [entry, state, args = Json(args), respond]() -> awaitable<void> {
            shell::Reply reply;
            try {
                // args is the captured copy here, not handle_invoke's parameter, which may be gone
                // by now. co_spawn keeps the lambda and its captures until the coroutine ends, so
                // the references held by Args and the body stay valid. The copy is made with
                // parentheses because braces can wrap a Json value in an array.
                Args a(entry->name, args);
                reply = to_reply(co_await entry->async(a, *state));
            } catch (const std::exception& e) {
                // Uses entry->name because cmd is a view of the caller's text, which need not
                // outlive handle_invoke. detached discards an exception that leaves the coroutine,
                // so without this catch the request would get no reply.
                reply = shell::Reply::error(failure_text(entry->name, e));
            }
            // Called from the runtime's executor, so the responder must accept a call from a
            // thread other than the one that made the request.
            respond(std::move(reply));
        },
        boost::asio::detached);
    return true;
}

}  // namespace vc
