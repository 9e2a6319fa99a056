#pragma once
// The app's shared state for command tests: a private temporary data directory with a real
// data.db (main store and host key store), a running Runtime and an AppState, and invoke(),
// which sends one request through handle_invoke and waits for its answer.
//
// Remote commands need the loopback sshd: call SshdFixture::get() before making an AppFixture
// (it changes the environment, which must happen before the runtime's threads start).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/commands/answer.hpp"
#include "protocol/records.hpp"

namespace vc::test {

class AppFixture {
public:
    // A hang fails the call with an error text instead of blocking the test forever.
    static constexpr std::chrono::seconds kDefaultTimeout{120};

    explicit AppFixture(unsigned workers = 4);
    ~AppFixture();
    AppFixture(const AppFixture&) = delete;
    AppFixture& operator=(const AppFixture&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::string db_path() const { return (dir_ / "data.db").string(); }
    const std::shared_ptr<AppState>& state() const { return state_; }
    Database& db() const { return *state_->db; }
    Runtime& runtime() const { return *runtime_; }

    // Saves the server in the main store (a failure fails the test).
    void save_server(const ServerConfig& server) const;

    // One request through handle_invoke: the reply's JSON text, or its error text. A name the
    // dispatcher does not handle answers the shell's unknown-command error; no reply within
    // `timeout` answers "no reply to {command} within {n} s".
    Answer invoke(std::string_view command, const nlohmann::json& args,
                  std::chrono::seconds timeout = kDefaultTimeout) const;
    // The same with the arguments as JSON text, e.g. invoke("get_servers", "{}").
    Answer invoke(std::string_view command, const char* args_json,
                  std::chrono::seconds timeout = kDefaultTimeout) const {
        return invoke_text(command, args_json, timeout);
    }
    Answer invoke_text(std::string_view command, std::string_view args_json,
                       std::chrono::seconds timeout = kDefaultTimeout) const;

    // A file in dir() that remote test users may append to (mode 0666), created empty; for
    // stubs that log how they were called. Its whole content: read_log().
    std::string shared_log(std::string_view name) const;
    static std::string read_log(const std::string& path);

private:
    std::filesystem::path dir_;
    std::unique_ptr<Runtime> runtime_;
    std::shared_ptr<AppState> state_;
};

// A stand-in for a remote tool: appends its arguments to `log_path`, one line per call with each
// argument in brackets ("[-n][5][two words]"),
// prints `output` byte for byte on standard output and exits with `exit_code`. For
// SshdFixture::add_stub().
std::string recording_stub(const std::string& log_path, std::string_view output, int exit_code = 0);

// A TCP port on 127.0.0.1 that refuses connections for as long as this object lives (bound,
// never listening), for "server unreachable" cases.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace vc::test
