/*
 * Gives command tests a working application state in a private temporary directory and turns the
 * callback reply of handle_invoke into a value the test can wait for. Construction opens both
 * stores on the same database path and sets the known-hosts file before the runtime exists;
 * destruction stops the runtime before the state and the directory go. The file also pairs a
 * shared log with a shell stub that records its calls, and holds a loopback port bound without
 * listening.
 */
#include "support/app_fixture.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <system_error>

#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "hostkeys/store.hpp"
#include "protocol/args.hpp"
#include "shell/page_bridge.hpp"
#include "ssh/host_key_policy.hpp"
#include "ssh/quote.hpp"
#include "store/db.hpp"

namespace vc::test {

namespace fs = std::filesystem;

namespace {

fs::path make_private_dir() {
    static std::atomic<unsigned> counter{0};
    const fs::path base = fs::temp_directory_path();
    for (;;) {
        // The pid keeps parallel test processes apart and the counter keeps fixtures within one
        // process apart: pid 812 gives vc_app_812_0, then vc_app_812_1.
        fs::path p =
            base / ("vc_app_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::error_code ec;
        // For a directory that already exists, create_directory returns false with no error set,
        // so the loop moves on to the next number. A real error aborts below, since retrying would
        // not help.
        if (fs::create_directory(p, ec)) return p;
        if (ec) {
            ADD_FAILURE() << "cannot create " << p << ": " << ec.message();
            std::abort();
        }
    }
}

}  // namespace

AppFixture::AppFixture(unsigned workers) : dir_(make_private_dir()) {
    auto db = Database::open(db_path());
    if (!db) {
        ADD_FAILURE() << "open data.db: " << db.error().message << ": " << db.error().cause;
        // ADD_FAILURE only records the failure and a constructor has no result to return, so
        // aborting keeps the test from running on a half-built fixture.
        std::abort();
    }
    auto known = KnownHostsStore::open(db_path());
    if (!known) {
        ADD_FAILURE() << "open known hosts: " << known.error().message;
        std::abort();
    }
    // As start-up does: the console's own known-hosts file in the data directory, which every
    // ssh reads (set before the runtime's threads start).
    auto ssh_file = std::make_shared<KnownHostsFile>(dir_ / "known_hosts");
    set_console_known_hosts_file(ssh_file->path());
    known->attach_ssh_file(ssh_file);
    runtime_ = std::make_unique<Runtime>(workers);
    state_ = std::make_shared<AppState>();
    state_->db = std::make_shared<Database>(std::move(db).value());
    state_->known_hosts_store = std::make_shared<KnownHostsStore>(std::move(known).value());
    state_->runtime = runtime_.get();
    state_->emit_event = [](std::string, std::string) {};
}

AppFixture::~AppFixture() {
    // Tasks still running (a timed-out call) end with the runtime, before the stores go.
    runtime_->stop();
    state_.reset();
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void AppFixture::save_server(const ServerConfig& server) const {
    auto r = state_->db->save_server(server);
    ASSERT_TRUE(r.ok()) << r.error().message;
}

Answer AppFixture::invoke(std::string_view command, const nlohmann::json& args,
                          std::chrono::seconds timeout) const {
    // Promise and flag are shared with the responder because a reply may arrive after this call
    // has timed out and returned; it must not touch dead stack variables.
    auto reply = std::make_shared<std::promise<shell::Reply>>();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::future<shell::Reply> done = reply->get_future();
    const shell::Responder respond = [reply, answered](shell::Reply r) {
        // exchange returns the old value, so just one caller sees false even if two threads answer
        // at once. A second set_value would throw.
        if (answered->exchange(true)) {
            ADD_FAILURE() << "a request was answered twice";
            return;
        }
        reply->set_value(std::move(r));
    };
    std::shared_ptr<const AppState> state = state_;
    // False means the command was not taken, so the error is returned at once instead of waiting
    // for the timeout.
    if (!handle_invoke(state, command, args, respond)) {
        return make_error(shell::unknown_command_error(command));
    }
    if (done.wait_for(timeout) != std::future_status::ready) {
        return make_error("no reply to " + std::string(command) + " within " +
                          std::to_string(timeout.count()) + " s");
    }
    shell::Reply r = done.get();
    if (r.ok) return std::move(r.text);
    return make_error(std::move(r.text));
}

Answer AppFixture::invoke_text(std::string_view command, std::string_view args_json,
                               std::chrono::seconds timeout) const {
    return invoke(command, vc::args::parse_request(args_json), timeout);
}

std::string AppFixture::shared_log(std::string_view name) const {
    const fs::path p = dir_ / name;
    // Truncating means that a second call with the same name empties the log. The file must exist
    // before its mode can be set.
    std::ofstream(p, std::ios::trunc).flush();
    // Set explicitly because the umask may strip write permission from a newly created file.
    fs::permissions(p, fs::perms(0666));
    // The directory itself must be reachable by the remote users.
    fs::permissions(dir_, fs::perms(0755));
    return p.string();
}

std::string AppFixture::read_log(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string recording_stub(const std::string& log_path, std::string_view output, int exit_code) {
    // printf repeats its format for each argument, so -n and 5 give [-n][5], and echo ends the
    // line; a call without arguments logs []. The output goes through '%s' so that percent signs
    // and backslashes in it stay as they are.
    return "#!/bin/sh\n"
           "{ printf '[%s]' \"$@\"; echo; } >> " +
           shell_quote(log_path) +
           "\n"
           "printf '%s' " +
           shell_quote(output) +
           "\n"
           "exit " +
           std::to_string(exit_code) + "\n";
}

ClosedPort::ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname then writes the chosen number back into
    // addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ADD_FAILURE() << "cannot reserve a closed port";
        std::abort();
    }
    port_ = ntohs(addr.sin_port);
}

ClosedPort::~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace vc::test
