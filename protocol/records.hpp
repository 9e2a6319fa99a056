/*
 * Declares the plain value types that hold server, monitoring, security and SSH key data on its
 * way to the web UI. Each record writes itself as JSON into a string the caller supplies, so a
 * nested record, such as a `ListeningPort` inside a `SecurityAuditReport`, can go into the same
 * buffer as its parent. Reading is declared just for `AuthType` and `ServerConfig`, whose readers
 * take a command's arguments and report failure through `Result`. The defaulted comparisons cover
 * whole records, so a new field joins them without further work.
 */
#pragma once
// Records that cross the boundary to the web UI. Fields are in declaration order, which is
// also the order their JSON writers emit the keys in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "protocol/time.hpp"
#include "util/result.hpp"

namespace vc {

enum class AuthType { PrivateKey, Password, Agent };

std::string_view auth_type_name(AuthType t);  // "private_key", "password", "agent"
// A free function because an enum cannot have member functions; `write_value` below forwards to it
// so that generic code needs a single name.
void serialize(AuthType t, std::string& out);
// Lets the generic writers (lists, optionals, to_json) write an AuthType.
inline void write_value(std::string& out, AuthType t) {
    serialize(t, out);
}
// Reads the `key` argument of `command` (e.g. `authType` of `test_ssh_connection`).
Result<AuthType> auth_type_from_command(std::string_view command, std::string_view key,
                                        const nlohmann::json& args);

struct ServerConfig {
    std::string id;
    std::string name;
    std::string host;
    // Sixteen unsigned bits hold 0 to 65535, the whole TCP port range, so a reader has to reject
    // larger numbers before they are stored here.
    std::uint16_t port = 22;
    std::string username;
    AuthType auth_type = AuthType::PrivateKey;
    // The optionals keep "no value" apart from an empty one: a config without a `key_path` and one
    // whose `key_path` is an empty string compare unequal.
    std::optional<std::string> key_path;
    std::optional<std::string> group_name;
    std::optional<std::string> color_tag;
    bool pinned = false;
    std::optional<std::string> os_type;
    Timestamp created_at;
    std::optional<Timestamp> last_accessed_at;

    void serialize(std::string& out) const;
    static Result<ServerConfig> from_command(std::string_view command, std::string_view key,
                                             const nlohmann::json& args);
    // Timestamps take part too, so two configs that differ only in `last_accessed_at` are unequal.
    bool operator==(const ServerConfig&) const = default;
};

struct SystemInfo {
    std::string hostname;
    std::string os_name;
    std::string os_version;
    std::string kernel;
    std::string arch;
    std::uint64_t uptime_seconds = 0;
    std::string cpu_model;
    std::uint32_t cpu_cores = 0;
    std::uint64_t ram_total_bytes = 0;
    std::uint64_t disk_total_bytes = 0;
    std::uint64_t disk_used_bytes = 0;
    std::string primary_ip;

    void serialize(std::string& out) const;
    bool operator==(const SystemInfo&) const = default;
};

struct LiveMetrics {
    Timestamp timestamp;
    float cpu_percent = 0;
    std::uint64_t ram_used_bytes = 0;
    std::uint64_t ram_total_bytes = 0;
    // Stored beside the used and total figures and not computed here, so the code that fills the
    // record has to keep the three in step.
    float ram_percent = 0;
    std::uint64_t swap_used_bytes = 0;
    std::uint64_t swap_total_bytes = 0;
    std::uint64_t disk_used_bytes = 0;
    std::uint64_t disk_total_bytes = 0;
    float disk_percent = 0;
    std::uint64_t net_rx_bytes_per_sec = 0;
    std::uint64_t net_tx_bytes_per_sec = 0;
    float load_avg_1m = 0;
    float load_avg_5m = 0;
    float load_avg_15m = 0;
    std::uint32_t process_count = 0;

    void serialize(std::string& out) const;
    // Floats compare by IEEE rules, so a record with a NaN percentage or load is not even equal to
    // itself.
    bool operator==(const LiveMetrics&) const = default;
};

struct ProcessItem {
    std::uint32_t pid = 0;
    std::uint32_t ppid = 0;
    std::string user;
    float cpu_percent = 0;
    float mem_percent = 0;
    std::uint64_t mem_rss_bytes = 0;
    std::string state;
    std::string started;
    std::string command;

    void serialize(std::string& out) const;
    bool operator==(const ProcessItem&) const = default;
};

struct LogItem {
    std::string id;
    Timestamp timestamp;
    std::string level;
    std::string unit;
    std::string message;
    std::string source;

    void serialize(std::string& out) const;
    bool operator==(const LogItem&) const = default;
};

struct AccessRecord {
    std::string id;
    Timestamp timestamp;
    std::string kind;
    std::string user;
    std::string ip;
    std::string method;
    bool success = false;
    std::optional<std::uint64_t> duration_seconds;

    void serialize(std::string& out) const;
    bool operator==(const AccessRecord&) const = default;
};

struct ListeningPort {
    std::string protocol;
    std::uint16_t port = 0;
    std::string address;
    std::optional<std::string> process_name;
    std::optional<std::uint32_t> pid;
    // A stored flag: nothing in this type derives it from `address`, so changing the address
    // leaves it as it was.
    bool is_public = false;

    void serialize(std::string& out) const;
    bool operator==(const ListeningPort&) const = default;
};

struct SecurityCheckItem {
    std::string id;
    std::string title;
    std::string description;
    std::string status;
    std::optional<std::string> recommendation;
    std::optional<std::string> remediation_command;

    void serialize(std::string& out) const;
    bool operator==(const SecurityCheckItem&) const = default;
};

struct SecurityAuditReport {
    std::uint32_t score = 0;
    std::string rating;
    // Vectors compare element by element in order, so the same checks in another sequence make two
    // reports unequal.
    std::vector<SecurityCheckItem> checks;
    std::vector<ListeningPort> listening_ports;
    std::vector<std::string> failed_services;
    bool firewall_active = false;
    std::uint32_t firewall_rules_count = 0;
    std::uint32_t recent_failed_attempts = 0;
    Timestamp timestamp;

    void serialize(std::string& out) const;
    // The reply of `get_security_audit`: the report written into a fresh buffer.
    std::string body() const;
    bool operator==(const SecurityAuditReport&) const = default;
};

struct ConnectionProgressStep {
    std::string step;
    std::string status;
    std::string message;
    std::uint64_t timestamp_ms = 0;

    void serialize(std::string& out) const;
    bool operator==(const ConnectionProgressStep&) const = default;
};

struct DiscoveredKey {
    std::string filename;
    std::string path;
    std::string key_type;
    std::string fingerprint;
    bool has_passphrase = false;

    void serialize(std::string& out) const;
    bool operator==(const DiscoveredKey&) const = default;
};

}  // namespace vc
