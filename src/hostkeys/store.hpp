#pragma once
// Trust-on-first-use host key fingerprints per host and port, kept in the known_hosts table
// of data.db through a second connection of its own.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hostkeys/known_hosts_file.hpp"
#include "store/sqlite.hpp"
#include "util/result.hpp"

namespace vc {

struct KnownHostEntry {
    std::string host;
    std::uint16_t port = 22;
    std::string key_type;
    std::string fingerprint;
    std::string first_seen;  // stored time text, unchanged
    std::string last_seen;   // stored time text, unchanged

    void serialize(std::string& out) const;
    bool operator==(const KnownHostEntry&) const = default;
};

struct HostKeyVerificationResult {
    struct Trusted {
        bool operator==(const Trusted&) const = default;
    };
    struct NewHost {
        std::string key_type;
        std::string fingerprint;
        bool operator==(const NewHost&) const = default;
    };
    struct Mismatch {
        std::string expected_fingerprint;  // the stored one
        std::string actual_fingerprint;    // the presented one
        std::string key_type;              // the stored one
        bool operator==(const Mismatch&) const = default;
    };

    std::variant<Trusted, NewHost, Mismatch> value;

    bool is_trusted() const { return std::holds_alternative<Trusted>(value); }
    // Externally tagged: "Trusted", {"NewHost":{...}} or {"Mismatch":{...}}.
    void serialize(std::string& out) const;
    bool operator==(const HostKeyVerificationResult&) const = default;
};

class KnownHostsStore {
public:
    // Wraps a connection that start-up opened to a file the main store already migrated.
    explicit KnownHostsStore(sqlite::Connection conn)
        : mutex_(std::make_unique<std::mutex>()), conn_(std::move(conn)) {}
    // Opens the second connection with the same flags, busy timeout and result codes as the
    // main store; sets no pragma and runs no migration.
    static Result<KnownHostsStore> open(std::string_view path);

    KnownHostsStore(KnownHostsStore&&) noexcept = default;
    KnownHostsStore& operator=(KnownHostsStore&&) noexcept = default;

    // Closes the connection after the operation in progress; every later operation fails.
    Result<void> close();

    Result<void> trust_host_key(std::string_view host, std::uint16_t port,
                                std::string_view key_type, std::string_view fingerprint) const;
    Result<HostKeyVerificationResult> verify_host_key(std::string_view host, std::uint16_t port,
                                                      std::string_view key_type,
                                                      std::string_view fingerprint) const;
    Result<std::vector<KnownHostEntry>> list_known_hosts() const;
    Result<void> remove_known_host(std::string_view host, std::uint16_t port) const;
    // The trusted entry of that host and port, if any.
    Result<std::optional<KnownHostEntry>> find_known_host(std::string_view host,
                                                          std::uint16_t port) const;

    // The known-hosts file every ssh of the console checks host keys against. Once attached,
    // trusting a key the connection test presented also writes its line there, and removing a
    // host also removes its line.
    void attach_ssh_file(std::shared_ptr<KnownHostsFile> file) { ssh_file_ = std::move(file); }
    const std::shared_ptr<KnownHostsFile>& ssh_file() const { return ssh_file_; }

    // A key as a server presented it to the connection test: what trusting its fingerprint
    // writes to the ssh file.
    struct PresentedKey {
        std::string key_type;
        std::string fingerprint;
        std::string key_base64;
    };
    // Remembers the key the connection test just read from host and port (the latest one).
    void note_presented_key(std::string_view host, std::uint16_t port, PresentedKey key) const;
    // Writes the key line to the ssh file unless it is there already (no file: nothing).
    Result<void> write_ssh_key(std::string_view host, std::uint16_t port,
                               const PresentedKey& key) const;

private:
    std::unique_ptr<std::mutex> mutex_;
    sqlite::Connection conn_;
    std::shared_ptr<KnownHostsFile> ssh_file_;
    // By KnownHostsFile::host_pattern; guarded by mutex_.
    std::unique_ptr<std::map<std::string, PresentedKey>> presented_ =
        std::make_unique<std::map<std::string, PresentedKey>>();
};

}  // namespace vc
