#include "ssh/tester.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "protocol/json_writer.hpp"
#include "secrets/vault.hpp"
#include "ssh/exec.hpp"
#include "ssh/host_address.hpp"
#include "ssh/host_key_policy.hpp"
#include "ssh/host_key_reader.hpp"
#include "ssh/login.hpp"
#include "util/utf8.hpp"

namespace vc {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kConnectLimitSeconds = 8;
constexpr std::chrono::seconds kBannerLimit{5};
constexpr std::string_view kTempServerId = "temp-test";

// The step list with the test's start time; every step is stamped when it is added.
class StepLog {
public:
    void add(std::string_view step, std::string message) {
        const auto elapsed = std::chrono::steady_clock::now() - start_;
        steps_.push_back(ConnectionProgressStep{
            std::string(step), "in_progress", std::move(message),
            static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())});
    }
    void pass(std::string message) {
        steps_.back().status = "success";
        steps_.back().message = std::move(message);
    }
    void fail() { steps_.back().status = "failed"; }
    std::vector<ConnectionProgressStep> take() { return std::move(steps_); }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::vector<ConnectionProgressStep> steps_;
};

struct Resolution {
    std::vector<tcp::endpoint> endpoints;
    std::optional<std::string> error;  // the resolver's own error text
};

// "{host}:{port}" as the platform resolves a host-and-port text: a bracketed IPv6 literal is
// used as it is, anything else goes to getaddrinfo (which also takes plain literals).
Resolution resolve_blocking(const std::string& host, std::uint16_t port) {
    Resolution r;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        boost::system::error_code ec;
        const auto addr = asio::ip::make_address_v6(host.substr(1, host.size() - 2), ec);
        if (!ec) {
            r.endpoints.emplace_back(addr, port);
            return r;
        }
    }
    if (host.find('\0') != std::string::npos) {
        r.error = "host name contains a NUL character";
        return r;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        r.error = rc == EAI_SYSTEM ? std::system_category().message(errno) : ::gai_strerror(rc);
        return r;
    }
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
        tcp::endpoint ep;
        ep.resize(ai->ai_addrlen);
        std::memcpy(ep.data(), ai->ai_addr, ai->ai_addrlen);
        r.endpoints.push_back(ep);
    }
    ::freeaddrinfo(list);
    return r;
}

std::string trim(std::string_view s) {
    const auto ws = " \t\r\n\v\f";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

struct HostKeyRead {
    std::optional<ServerHostKey> key;
    std::string error;
    std::string banner;  // the server's identification line, also when no key was read
};

// The blocking jobs, as coroutines of their own so they can be spawned onto the blocking pool.
// Every argument is taken by value into the coroutine frame.
asio::awaitable<Resolution> resolve_job(std::string host, std::uint16_t port) {
    co_return resolve_blocking(host, port);
}

// The user's own known-hosts file is read for the host as typed, which is how ssh looks it up;
// a host text that a known_hosts line could not name exactly is looked up nowhere.
asio::awaitable<HostKeyRead> host_key_job(int fd, std::string host, std::string address,
                                          std::uint16_t port) {
    std::string banner;
    std::string user_file = "/dev/null";
    std::string label = address;
    if (KnownHostsFile::is_plain_host(host)) {
        label = host;
        if (auto f = user_known_hosts_file()) user_file = *f;
    }
    auto r = read_server_host_key(fd, label, port, kBannerLimit, &banner, user_file);
    if (!r) co_return HostKeyRead{std::nullopt, r.error().message, std::move(banner)};
    co_return HostKeyRead{std::move(r).value(), {}, std::move(banner)};
}

asio::awaitable<HostKeyVerificationResult> verify_job(const KnownHostsStore* store,
                                                      std::string host, std::uint16_t port,
                                                      ServerHostKey presented) {
    auto r = store->verify_host_key(host, port, presented.key_type, presented.fingerprint);
    // A store that cannot answer makes the key a new one: it is shown for trust, never taken
    // as trusted.
    if (!r) {
        co_return HostKeyVerificationResult{
            HostKeyVerificationResult::NewHost{presented.key_type, presented.fingerprint}};
    }
    co_return std::move(r).value();
}

// The `ssh` client's connect limit (its ConnectTimeout).
constexpr std::uint64_t kSshConnectSeconds = 10;

struct ProbeFailure {
    SshDiagnosticError diagnostic;
    bool logged_in = false;  // the login worked; what ran after it did not
};

// The kind of credentials a rejected login offered, as the diagnostic's message names it.
std::string_view credential_kind(AuthType auth_type) {
    return auth_type == AuthType::Password ? "password" : "key";
}

// What the probe's error says went wrong. `ssh` exits with 255 for its own failures and
// explains them on standard error; any other status with nothing on standard output is the
// remote side's, after a successful login. A login that ran something else than the runner
// (a ForceCommand, a shell without base64) logged in too: it is no network or password fault.
// A password the server let through only to demand a new one is the credentials' fault.
ProbeFailure diagnose_probe_failure(const std::string& host, std::uint16_t port,
                                    const std::string& username, AuthType auth_type,
                                    const std::string& error) {
    static constexpr std::string_view kNoClient = "Failed to invoke local SSH client";
    static constexpr std::string_view kExitPrefix = "SSH probe failed with exit code ";
    if (error.rfind(kNoClient, 0) == 0) return {SshDiagnosticError::local_client_failed(error)};
    if (error.rfind(kPasswordExpiredPrefix, 0) == 0) {
        return {SshDiagnosticError::password_expired(username, error)};
    }
    if (error.rfind(kShellDidNotRunText, 0) == 0) {
        return {SshDiagnosticError::commands_not_run(host, username, error), true};
    }
    if (error.rfind(kExitPrefix, 0) != 0) {
        return {SshDiagnosticError::connection_failed(host, port, error)};
    }
    const std::string rest = error.substr(kExitPrefix.size());
    if (rest.rfind("255:", 0) != 0) return {SshDiagnosticError::probe_failed(host, error), true};
    const auto says = [&rest](std::initializer_list<std::string_view> texts) {
        for (std::string_view t : texts) {
            if (rest.find(t) != std::string::npos) return true;
        }
        return false;
    };
    if (says({"Permission denied", "Too many authentication failures",
              "No more authentication methods", "Authentication failed"})) {
        return {SshDiagnosticError::auth_failed(username, credential_kind(auth_type),
                                                "SSH execution failed: " + error)};
    }
    if (says({"Host key verification failed", "REMOTE HOST IDENTIFICATION HAS CHANGED"})) {
        return {SshDiagnosticError::host_key_rejected(host, error)};
    }
    if (says({"Connection refused"})) {
        return {SshDiagnosticError::connection_refused(host, port, error)};
    }
    if (says({"timed out"})) {
        return {SshDiagnosticError::timeout(host, port, kSshConnectSeconds, error)};
    }
    if (says({"Could not resolve hostname"})) return {SshDiagnosticError::dns_failure(host, error)};
    return {SshDiagnosticError::connection_failed(host, port, error)};
}

ConnectionTestResult failed(StepLog& log, SshDiagnosticError error,
                            HostKeyVerificationResult verification = {}) {
    log.fail();
    ConnectionTestResult r;
    r.success = false;
    r.error = std::move(error);
    r.steps = log.take();
    r.host_key_verification = std::move(verification);
    return r;
}

}  // namespace

std::uint64_t SshConnectionTester::ram_gb(std::uint64_t ram_total_bytes) {
    const double gb = std::round(static_cast<double>(ram_total_bytes) / 1073741824.0);
    std::uint64_t whole = gb >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                       : static_cast<std::uint64_t>(gb);
    return whole == 0 ? 1 : whole;
}

asio::awaitable<ConnectionTestResult> SshConnectionTester::test_connection(
    std::string host, std::uint16_t port, std::string username, AuthType auth_type,
    std::optional<std::string> key_path, std::optional<SecretString> password,
    std::optional<std::string> server_id, const KnownHostsStore& store,
    asio::thread_pool::executor_type blocking) {
    using namespace asio::experimental::awaitable_operators;
    const auto ex = co_await asio::this_coro::executor;
    StepLog log;
    // "[::1]" would resolve, then fail in ssh and in the host key store: every step takes the
    // address bare.
    host = bare_host(host);

    // Step 1: name resolution, on the blocking pool.
    log.add("dns", "Resolving hostname `" + host + "`...");
    Resolution resolved;
    try {
        resolved = co_await asio::co_spawn(blocking, resolve_job(host, port), asio::use_awaitable);
    } catch (const std::exception&) {
        resolved = Resolution{};
    }
    if (resolved.error) {
        co_return failed(log, SshDiagnosticError::dns_failure(host, *resolved.error));
    }
    if (resolved.endpoints.empty()) {
        co_return failed(log, SshDiagnosticError::dns_failure(host, "No IP address returned"));
    }
    const tcp::endpoint endpoint = resolved.endpoints.front();
    const std::string ip = endpoint.address().to_string();
    log.pass("Resolved `" + host + "` -> " + ip);

    // Step 2: one TCP connection to the first address only.
    log.add("tcp", "Connecting to TCP port " + std::to_string(port) + "...");
    auto socket = std::make_shared<tcp::socket>(ex);
    {
        asio::steady_timer limit(ex, std::chrono::seconds(kConnectLimitSeconds));
        const auto t0 = std::chrono::steady_clock::now();
        auto outcome =
            co_await (socket->async_connect(endpoint, asio::as_tuple(asio::use_awaitable)) ||
                      limit.async_wait(asio::as_tuple(asio::use_awaitable)));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - t0);
        if (outcome.index() == 1) {
            co_return failed(log, SshDiagnosticError::timeout(host, port, kConnectLimitSeconds,
                                                              "TCP handshake timed out"));
        }
        const auto [ec] = std::get<0>(outcome);
        if (ec == asio::error::connection_refused) {
            co_return failed(log, SshDiagnosticError::connection_refused(host, port, ec.message()));
        }
        if (ec) {
            co_return failed(
                log, SshDiagnosticError::timeout(host, port, kConnectLimitSeconds, ec.message()));
        }
        log.pass("Connected to TCP port " + std::to_string(port) + " (" +
                 std::to_string(took.count()) + " ms)");
    }

    // Step 3: the server's identification line and real host key, by a key exchange on the
    // blocking pool. The guard shuts the socket down when the limit passes, which ends any
    // wait inside libssh at once. Otherwise the socket stays open, untouched, until the test
    // ends.
    log.add("banner", "Reading SSH protocol banner and host key...");
    const int socket_fd = socket->native_handle();
    auto timed_out = std::make_shared<std::atomic<bool>>(false);
    const auto banner_started = std::chrono::steady_clock::now();
    asio::steady_timer guard(ex, kBannerLimit);
    guard.async_wait([socket, timed_out](const boost::system::error_code& ec) {
        if (ec) return;
        timed_out->store(true);
        boost::system::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
    });
    HostKeyRead read;
    try {
        read = co_await asio::co_spawn(blocking, host_key_job(socket_fd, host, ip, port),
                                       asio::use_awaitable);
    } catch (const std::exception& e) {
        read = HostKeyRead{std::nullopt, e.what(), {}};
    }
    guard.cancel();
    // libssh's own wait has the same limit as the guard, and on a busy machine it may give up
    // first: a peer that said nothing for the whole limit has timed out either way.
    if (read.banner.empty() && std::chrono::steady_clock::now() - banner_started >= kBannerLimit) {
        timed_out->store(true);
    }
    // Without a key: out of time, or a peer that is no SSH server or broke the exchange off,
    // fail here. An SSH server that libssh cannot negotiate with (algorithms it lacks) is left
    // to the `ssh` client of the login step, which checks the key against its own known
    // hosts; no check is made here, as for a test that ended before this step.
    HostKeyVerificationResult verification;
    if (!read.key && (timed_out->load() || read.banner.rfind("SSH-", 0) != 0)) {
        const auto seconds = static_cast<std::uint64_t>(kBannerLimit.count());
        if (timed_out->load()) {
            co_return failed(
                log, SshDiagnosticError::timeout(host, port, seconds,
                                                 "No SSH banner and host key received within " +
                                                     std::to_string(seconds) + " seconds"));
        }
        co_return failed(log, SshDiagnosticError::connection_failed(host, port, read.error));
    }
    if (read.key) {
        const ServerHostKey& presented = *read.key;
        try {
            verification = co_await asio::co_spawn(
                blocking, verify_job(&store, host, port, presented), asio::use_awaitable);
        } catch (const std::exception&) {
            verification = HostKeyVerificationResult{
                HostKeyVerificationResult::NewHost{presented.key_type, presented.fingerprint}};
        }
        const KnownHostsStore::PresentedKey key{presented.key_type, presented.fingerprint,
                                                presented.key_base64};
        if (verification.is_trusted()) {
            // Trusted before the console kept its own file (or the file was lost): the key
            // read now is the one the user trusted, so its line can be written.
            (void)store.write_ssh_key(host, port, key);
        } else if (std::holds_alternative<HostKeyVerificationResult::NewHost>(
                       verification.value)) {
            // The user's own known_hosts decides what it lists, as it does for ssh.
            if (presented.listing == ServerHostKey::Listing::Listed) {
                verification = HostKeyVerificationResult{HostKeyVerificationResult::Trusted{}};
            } else if (presented.listing == ServerHostKey::Listing::Changed) {
                verification = HostKeyVerificationResult{HostKeyVerificationResult::Mismatch{
                    presented.listed_fingerprint, presented.fingerprint, presented.key_type}};
            } else {
                store.note_presented_key(host, port, key);
            }
        }
        if (const auto* m = std::get_if<HostKeyVerificationResult::Mismatch>(&verification.value)) {
            auto diag = SshDiagnosticError::host_key_mismatch(host, m->expected_fingerprint,
                                                              m->actual_fingerprint);
            co_return failed(log, std::move(diag), verification);
        }
    }
    log.pass("SSH Protocol banner: " + trim(utf8::decode_lossy(read.banner)));

    // A key nobody trusted yet ends the test here, before any credential leaves the machine:
    // the page shows its fingerprint, and once it is trusted the next test goes on to log in.
    if (std::holds_alternative<HostKeyVerificationResult::NewHost>(verification.value)) {
        ConnectionTestResult waiting;
        waiting.success = false;
        waiting.steps = log.take();
        waiting.host_key_verification = std::move(verification);
        co_return waiting;
    }

    // Step 4: what can be checked before logging in; the login itself is the probe's.
    log.add("auth", "Authenticating as `" + username + "`...");
    if (auth_type == AuthType::PrivateKey && key_path) {
        const std::string expanded = SshExecutor::expand_key_path(*key_path);
        std::error_code ec;
        if (!std::filesystem::exists(expanded, ec)) {
            co_return failed(
                log,
                SshDiagnosticError::auth_failed(
                    username, "publickey", "Private key file does not exist at `" + expanded + "`"),
                verification);
        }
    }
    // The credentials are tried by the probe's login: the step passes only once that worked.

    // Step 5: the system probe through the ssh client, with the password in the vault.
    // A test of an unsaved server gets an id of its own, so tests running side by side never
    // log in with each other's password, and its password lives in memory only for the probe:
    // nothing of it is left on disk or in the keyring, whatever way the test ends.
    const std::string id =
        server_id ? *server_id : std::string(kTempServerId) + "-" + random_uuid_v4();
    const std::string secret_key = "server_" + id + "_pwd";
    std::optional<TemporarySecret> temp_secret;
    if (password) {
        if (server_id) {
            // It becomes the saved server's password; a store that does not last still
            // serves the probe from memory.
            (void)SecretsVault::store_secret(secret_key, *password);
        } else {
            temp_secret.emplace(secret_key, *password);
        }
        password->clear();
    }
    ServerConfig server;
    server.id = id;
    server.name = host;
    server.host = host;
    server.port = port;
    server.username = username;
    server.auth_type = auth_type;
    server.key_path = key_path;
    server.pinned = false;
    server.created_at = Timestamp::now();
    std::optional<std::pair<SystemInfo, LiveMetrics>> probed;
    std::string probe_error;
    try {
        auto r = co_await SshExecutor::probe_server(server);
        if (r) {
            probed = std::move(r).value();
        } else {
            probe_error = r.error().message;
        }
    } catch (const std::exception& e) {
        probe_error = e.what();
    }
    temp_secret.reset();
    if (!probed) {
        ProbeFailure why = diagnose_probe_failure(host, port, username, auth_type, probe_error);
        if (why.logged_in) {
            log.pass("Credentials accepted for `" + username + "`");
            log.add("system_info", "Detecting operating system & system specs...");
        }
        co_return failed(log, std::move(why.diagnostic), verification);
    }
    log.pass("Credentials accepted for `" + username + "`");
    log.add("system_info", "Detecting operating system & system specs...");
    const SystemInfo& info = probed->first;
    log.pass(info.os_name + " " + info.os_version + " (" + info.arch + ") \u00B7 " +
             std::to_string(info.cpu_cores) + " cores \u00B7 " +
             std::to_string(ram_gb(info.ram_total_bytes)) + " GB RAM");

    ConnectionTestResult result;
    result.success = true;
    result.system_info = info;
    result.steps = log.take();
    result.host_key_verification = std::move(verification);
    co_return result;
}

void ConnectionTestResult::serialize(std::string& out) const {
    json::ObjectWriter o(out);
    o.key("success");
    json::write_bool(out, success);
    o.key("system_info");
    json::write_value(out, system_info);
    o.key("error");
    json::write_value(out, error);
    o.key("steps");
    json::write_value(out, steps);
    o.key("host_key_verification");
    host_key_verification.serialize(out);
    o.end();
}

}  // namespace vc
