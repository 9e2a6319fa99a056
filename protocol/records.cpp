/*
 * Writes the records as JSON objects and reads AuthType and ServerConfig back from command
 * arguments. Each record's serialize chains calls of Fields, which puts the key and then the value
 * into the buffer, so the order of the calls is the order of the output. In the other direction
 * the entry points go through args::from_command, which picks the read_into overloads defined
 * here. AuthType's texts come from kAuthNames both ways.
 */
#include "protocol/records.hpp"

#include <array>

#include "protocol/args.hpp"
#include "protocol/json_writer.hpp"
#include "protocol/struct_reader.hpp"

namespace vc {
namespace {

using json::ObjectWriter;

// Chains the fields of one object onto a buffer. Constructing it already writes the opening brace,
// through ObjectWriter, and no destructor writes the closing one, so each chain must finish with
// end(). Nothing else may write to the buffer in between.
class Fields {
public:
    explicit Fields(std::string& out) : out_(out), object_(out) {}
    // An empty optional is written as null, so its key is still present. Returning the object lets
    // calls be chained even on a temporary.
    template <class T>
    Fields& add(std::string_view name, const T& value) {
        object_.key(name);
        json::write_value(out_, value);
        return *this;
    }
    void end() { object_.end(); }

private:
    std::string& out_;
    ObjectWriter object_;
};

// The position of a name is the number of its AuthType: auth_type_name indexes with the enum and
// auth_type_by_name casts the index back. Reordering either one alone would change what a name
// means.
constexpr std::array<std::string_view, 3> kAuthNames = {"private_key", "password", "agent"};

// The match is exact, case included: "agent" is found at index 2, "Agent" is an unknown variant.
// `out` is left alone when no name matches.
Result<void> auth_type_by_name(std::string_view name, AuthType& out) {
    for (std::size_t i = 0; i < kAuthNames.size(); ++i) {
        if (kAuthNames[i] == name) {
            out = static_cast<AuthType>(i);
            return {};
        }
    }
    std::string m = "unknown variant `";
    // The names are spelled out here and must be kept in step with kAuthNames by hand.
    m.append(name).append("`, expected one of `private_key`, `password`, `agent`");
    return make_error(std::move(m));
}

// Links each JSON key to the member it fills. The keys are the ones ServerConfig::serialize
// writes, so a renamed or added field has to change in both places to be read back.
const std::array<args::Field<ServerConfig>, 13> kServerFields = {
    args::field<ServerConfig, &ServerConfig::id>("id"),
    args::field<ServerConfig, &ServerConfig::name>("name"),
    args::field<ServerConfig, &ServerConfig::host>("host"),
    args::field<ServerConfig, &ServerConfig::port>("port"),
    args::field<ServerConfig, &ServerConfig::username>("username"),
    args::field<ServerConfig, &ServerConfig::auth_type>("auth_type"),
    args::field<ServerConfig, &ServerConfig::key_path>("key_path"),
    args::field<ServerConfig, &ServerConfig::group_name>("group_name"),
    args::field<ServerConfig, &ServerConfig::color_tag>("color_tag"),
    args::field<ServerConfig, &ServerConfig::pinned>("pinned"),
    args::field<ServerConfig, &ServerConfig::os_type>("os_type"),
    args::field<ServerConfig, &ServerConfig::created_at>("created_at"),
    args::field<ServerConfig, &ServerConfig::last_accessed_at>("last_accessed_at"),
};

}  // namespace

// `t` must be one of the named values, as the index is not checked. The view points at a string
// literal, so it stays valid.
std::string_view auth_type_name(AuthType t) {
    return kAuthNames[static_cast<std::size_t>(t)];
}

void serialize(AuthType t, std::string& out) {
    json::write_string(out, auth_type_name(t));
}

Result<AuthType> auth_type_from_command(std::string_view command, std::string_view key,
                                        const nlohmann::json& args) {
    return args::from_command<AuthType>(command, key, args);
}

namespace args {

// Either the bare name, or an object with that name as its only key and null as its value.
Result<void> read_into(const Json& v, AuthType& out) {
    if (v.is_string()) return auth_type_by_name(v.get_ref<const std::string&>(), out);
    if (v.is_object()) {
        // An empty object is turned away here too, so begin() below refers to a real entry.
        if (v.size() != 1) return make_error(invalid_value(v, "map with a single key"));
        const auto it = v.begin();
        // The name is judged before the value: {"x":1} is an unknown variant, {"agent":1} an
        // invalid type. In the second case `out` is already set, so it must not be used after an
        // error.
        if (auto r = auth_type_by_name(it.key(), out); !r) return r;
        if (!it.value().is_null()) return make_error(invalid_type(it.value(), "unit"));
        return {};
    }
    return make_error(invalid_type(v, "string or map"));
}

Result<void> read_into(const Json& v, ServerConfig& out) {
    return read_struct(v, out, "ServerConfig", kServerFields);
}

}  // namespace args

void ServerConfig::serialize(std::string& out) const {
    Fields f(out);
    f.add("id", id).add("name", name).add("host", host).add("port", port).add("username", username);
    // Given as text so that it is written as the name auth_type_by_name accepts.
    f.add("auth_type", auth_type_name(auth_type));
    f.add("key_path", key_path)
        .add("group_name", group_name)
        .add("color_tag", color_tag)
        .add("pinned", pinned)
        .add("os_type", os_type)
        .add("created_at", created_at)
        .add("last_accessed_at", last_accessed_at);
    f.end();
}

Result<ServerConfig> ServerConfig::from_command(std::string_view command, std::string_view key,
                                                const nlohmann::json& args) {
    return args::from_command<ServerConfig>(command, key, args);
}

// The temporary Fields lives until the end of this one statement, which is why end() closes the
// chain.
void SystemInfo::serialize(std::string& out) const {
    Fields(out)
        .add("hostname", hostname)
        .add("os_name", os_name)
        .add("os_version", os_version)
        .add("kernel", kernel)
        .add("arch", arch)
        .add("uptime_seconds", uptime_seconds)
        .add("cpu_model", cpu_model)
        .add("cpu_cores", cpu_cores)
        .add("ram_total_bytes", ram_total_bytes)
        .add("disk_total_bytes", disk_total_bytes)
        .add("disk_used_bytes", disk_used_bytes)
        .add("primary_ip", primary_ip)
        .end();
}

// A member held as a float that is not finite becomes null, as JSON has no NaN or infinity.
void LiveMetrics::serialize(std::string& out) const {
    Fields(out)
        .add("timestamp", timestamp)
        .add("cpu_percent", cpu_percent)
        .add("ram_used_bytes", ram_used_bytes)
        .add("ram_total_bytes", ram_total_bytes)
        .add("ram_percent", ram_percent)
        .add("swap_used_bytes", swap_used_bytes)
        .add("swap_total_bytes", swap_total_bytes)
        .add("disk_used_bytes", disk_used_bytes)
        .add("disk_total_bytes", disk_total_bytes)
        .add("disk_percent", disk_percent)
        .add("net_rx_bytes_per_sec", net_rx_bytes_per_sec)
        .add("net_tx_bytes_per_sec", net_tx_bytes_per_sec)
        .add("load_avg_1m", load_avg_1m)
        .add("load_avg_5m", load_avg_5m)
        .add("load_avg_15m", load_avg_15m)
        .add("process_count", process_count)
        .end();
}

void ProcessItem::serialize(std::string& out) const {
    Fields(out)
        .add("pid", pid)
        .add("ppid", ppid)
        .add("user", user)
        .add("cpu_percent", cpu_percent)
        .add("mem_percent", mem_percent)
        .add("mem_rss_bytes", mem_rss_bytes)
        .add("state", state)
        .add("started", started)
        .add("command", command)
        .end();
}

void LogItem::serialize(std::string& out) const {
    Fields(out)
        .add("id", id)
        .add("timestamp", timestamp)
        .add("level", level)
        .add("unit", unit)
        .add("message", message)
        .add("source", source)
        .end();
}

void AccessRecord::serialize(std::string& out) const {
    Fields(out)
        .add("id", id)
        .add("timestamp", timestamp)
        .add("kind", kind)
        .add("user", user)
        .add("ip", ip)
        .add("method", method)
        .add("success", success)
        .add("duration_seconds", duration_seconds)
        .end();
}

void ListeningPort::serialize(std::string& out) const {
    Fields(out)
        .add("protocol", protocol)
        .add("port", port)
        .add("address", address)
        .add("process_name", process_name)
        .add("pid", pid)
        .add("is_public", is_public)
        .end();
}

void SecurityCheckItem::serialize(std::string& out) const {
    Fields(out)
        .add("id", id)
        .add("title", title)
        .add("description", description)
        .add("status", status)
        .add("recommendation", recommendation)
        .add("remediation_command", remediation_command)
        .end();
}

// A list member becomes an array whose items each go through write_value, so records nest; an
// empty list gives [].
void SecurityAuditReport::serialize(std::string& out) const {
    Fields(out)
        .add("score", score)
        .add("rating", rating)
        .add("checks", checks)
        .add("listening_ports", listening_ports)
        .add("failed_services", failed_services)
        .add("firewall_active", firewall_active)
        .add("firewall_rules_count", firewall_rules_count)
        .add("recent_failed_attempts", recent_failed_attempts)
        .add("timestamp", timestamp)
        .end();
}

// serialize only appends, so the text starts from an empty string to be the whole body.
std::string SecurityAuditReport::body() const {
    std::string out;
    serialize(out);
    return out;
}

void ConnectionProgressStep::serialize(std::string& out) const {
    Fields(out)
        .add("step", step)
        .add("status", status)
        .add("message", message)
        .add("timestamp_ms", timestamp_ms)
        .end();
}

// Adds to whatever the buffer holds, so this object can also stand inside a list, where
// write_value puts the commas between items.
void DiscoveredKey::serialize(std::string& out) const {
    Fields(out)
        .add("filename", filename)
        .add("path", path)
        .add("key_type", key_type)
        .add("fingerprint", fingerprint)
        .add("has_passphrase", has_passphrase)
        .end();
}

}  // namespace vc
