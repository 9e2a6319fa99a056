#pragma once
// The connection test of the add and edit dialogs: resolve, connect, read the server's
// identification and host key, log in with the credentials through the ssh client and probe
// the system. Each step is recorded for display; the first failure ends the test with the
// diagnostic that names what went wrong, the failure's own text as its technical details.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "hostkeys/store.hpp"
#include "protocol/records.hpp"
#include "secrets/secret_string.hpp"
#include "ssh/error_catalog.hpp"

namespace vc {

struct ConnectionTestResult {
    bool success = false;
    std::optional<SystemInfo> system_info;
    std::optional<SshDiagnosticError> error;
    std::vector<ConnectionProgressStep> steps;
    HostKeyVerificationResult host_key_verification;

    void serialize(std::string& out) const;
};

struct SshConnectionTester {
    // Never fails: every failure is reported inside the result. `store` must outlive the
    // test. Name resolution and the blocking libssh key exchange run on `blocking`, never on
    // the caller's executor.
    static boost::asio::awaitable<ConnectionTestResult> test_connection(
        std::string host, std::uint16_t port, std::string username, AuthType auth_type,
        std::optional<std::string> key_path, std::optional<SecretString> password,
        std::optional<std::string> server_id, const KnownHostsStore& store,
        boost::asio::thread_pool::executor_type blocking);

    // Installed memory in whole GB (2^30 bytes) for the summary line: nearest, halves away
    // from zero, at least 1.
    static std::uint64_t ram_gb(std::uint64_t ram_total_bytes);
};

}  // namespace vc
