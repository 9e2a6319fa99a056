/*
 * Checks the records exchanged with the web UI in both directions: writing each as JSON with a
 * fixed key order, and reading a ServerConfig or an AuthType from a command argument. Writer tests
 * compare complete text, so a renamed, moved or dropped key fails them. Reader tests start from
 * the valid argument of `server_arg`, change or remove fields with `with` and `without`, and pass
 * it through `read_server`. A large table then fixes the error message for each kind of fault and
 * which fault is reported when there are several.
 */
#include "protocol/records.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "protocol/json_writer.hpp"

namespace vc {
namespace {

using Json = nlohmann::json;

// 2024-03-05T06:07:08Z
constexpr std::int64_t kCreated = 1709618828;

// Sets only the required fields. The optionals stay empty and `pinned` keeps its default of false,
// which the first test relies on. The quotes in the name make the writer prove its escaping.
ServerConfig sample_server() {
    ServerConfig s;
    s.id = "8c1e2b1a-0000-4000-8000-000000000001";
    s.name = "web \"prod\"";
    s.host = "10.0.0.5";
    s.port = 2222;
    s.username = "deploy";
    s.auth_type = AuthType::Password;
    s.created_at = Timestamp{kCreated, 0};
    return s;
}

TEST(ServerConfigWriter, WritesAllThirteenKeysWithAbsentOnesAsNull) {
    // Absent values keep their keys and are written as null instead of being left out.
    EXPECT_EQ(vc::json::to_json(sample_server()),
              R"({"id":"8c1e2b1a-0000-4000-8000-000000000001","name":"web \"prod\"",)"
              R"("host":"10.0.0.5","port":2222,"username":"deploy","auth_type":"password",)"
              R"("key_path":null,"group_name":null,"color_tag":null,"pinned":false,)"
              R"("os_type":null,"created_at":"2024-03-05T06:07:08Z","last_accessed_at":null})");
}

TEST(ServerConfigWriter, WritesPresentOptionalsAndRoundTripsThroughTheReader) {
    ServerConfig s = sample_server();
    s.auth_type = AuthType::PrivateKey;
    s.key_path = "~/.ssh/id_ed25519";
    s.group_name = "Prod";
    s.color_tag = "red";
    s.pinned = true;
    s.os_type = "linux";
    // One minute after `kCreated`, with microseconds: 123'456'000 nanoseconds are written as the
    // six digits ".123456".
    s.last_accessed_at = Timestamp{kCreated + 60, 123'456'000};
    const std::string text = vc::json::to_json(s);
    // The search text spans two neighbouring keys, so it checks their order as well as their
    // values.
    EXPECT_NE(text.find(R"("auth_type":"private_key","key_path":"~/.ssh/id_ed25519")"),
              std::string::npos);
    EXPECT_NE(text.find(R"("last_accessed_at":"2024-03-05T06:08:08.123456Z")"), std::string::npos);

    // The reader expects the whole argument object, so the written text is parsed and placed under
    // the key "server" first.
    const auto back = ServerConfig::from_command("save_server", "server",
                                                 Json::object({{"server", Json::parse(text)}}));
    ASSERT_TRUE(back.ok()) << back.error().message;
    // Comparing the whole record shows that no field is lost or altered on the way out and back,
    // the fraction of a second included.
    EXPECT_EQ(*back, s);
}

TEST(RecordWriters, WriteFieldsInDeclarationOrder) {
    // Fields not set here, such as swap and network rates, are expected as zeros, so this test
    // also fixes the defaults of LiveMetrics.
    LiveMetrics m;
    m.timestamp = Timestamp{kCreated, 250'000'000};
    m.cpu_percent = 12.5f;
    m.ram_used_bytes = 1024;
    // The largest 64-bit value must come out with every digit, without passing through a floating
    // point type.
    m.ram_total_bytes = std::numeric_limits<std::uint64_t>::max();
    m.ram_percent = 100.0f;
    // A share that is no number becomes null, and its key stays in place.
    m.disk_percent = std::numeric_limits<float>::quiet_NaN();
    m.load_avg_1m = 0.1f;
    m.process_count = 7;
    EXPECT_EQ(vc::json::to_json(m),
              R"({"timestamp":"2024-03-05T06:07:08.250Z","cpu_percent":12.5,)"
              R"("ram_used_bytes":1024,"ram_total_bytes":18446744073709551615,)"
              R"("ram_percent":100.0,"swap_used_bytes":0,"swap_total_bytes":0,)"
              R"("disk_used_bytes":0,"disk_total_bytes":0,"disk_percent":null,)"
              R"("net_rx_bytes_per_sec":0,"net_tx_bytes_per_sec":0,"load_avg_1m":0.1,)"
              R"("load_avg_5m":0.0,"load_avg_15m":0.0,"process_count":7})");

    // The records from here on are mostly filled by position, so moving a member in the struct
    // breaks these lines as well as the expected text.
    SystemInfo si{"h", "Debian", "12", "6.1", "x86_64", 99, "cpu", 8, 1, 2, 3, "10.0.0.5"};
    EXPECT_EQ(vc::json::to_json(si),
              R"({"hostname":"h","os_name":"Debian","os_version":"12","kernel":"6.1",)"
              R"("arch":"x86_64","uptime_seconds":99,"cpu_model":"cpu","cpu_cores":8,)"
              R"("ram_total_bytes":1,"disk_total_bytes":2,"disk_used_bytes":3,)"
              R"("primary_ip":"10.0.0.5"})");

    // The tiny memory share checks that exponents reach the record writer, and the tab in the
    // command must be written as \t.
    ProcessItem p{1, 0, "root", 0.5f, 1e-7f, 4096, "S", "Mar05", "/sbin/init\tsplash"};
    EXPECT_EQ(vc::json::to_json(p),
              R"({"pid":1,"ppid":0,"user":"root","cpu_percent":0.5,"mem_percent":1e-7,)"
              R"("mem_rss_bytes":4096,"state":"S","started":"Mar05",)"
              R"("command":"/sbin/init\tsplash"})");

    // A single nanosecond needs all nine digits of the fraction: ".000000001".
    LogItem l{"log-1", Timestamp{kCreated, 1}, "WARN", "sshd", "line\nbreak", "syslog"};
    EXPECT_EQ(vc::json::to_json(l),
              R"({"id":"log-1","timestamp":"2024-03-05T06:07:08.000000001Z","level":"WARN",)"
              R"("unit":"sshd","message":"line\nbreak","source":"syslog"})");

    AccessRecord a{
        "a1",        Timestamp{kCreated, 0}, "login_success", "bob", "1.2.3.4", "publickey", true,
        std::nullopt};
    EXPECT_EQ(vc::json::to_json(a),
              R"({"id":"a1","timestamp":"2024-03-05T06:07:08Z","kind":"login_success",)"
              R"("user":"bob","ip":"1.2.3.4","method":"publickey","success":true,)"
              R"("duration_seconds":null})");
    // Same record, now with a duration. The closing brace in the search text shows that the number
    // is the last value and is not quoted.
    a.duration_seconds = 3600;
    EXPECT_NE(vc::json::to_json(a).find(R"("duration_seconds":3600})"), std::string::npos);

    ConnectionProgressStep st{"tcp", "success", "Connected", 48};
    EXPECT_EQ(vc::json::to_json(st),
              R"({"step":"tcp","status":"success","message":"Connected","timestamp_ms":48})");

    DiscoveredKey k{"id_ed25519", "/home/u/.ssh/id_ed25519", "ssh-ed25519", "SHA256:abc", true};
    EXPECT_EQ(vc::json::to_json(k),
              R"({"filename":"id_ed25519","path":"/home/u/.ssh/id_ed25519",)"
              R"("key_type":"ssh-ed25519","fingerprint":"SHA256:abc","has_passphrase":true})");
}

TEST(SecurityAuditReportWriter, NestsChecksPortsAndLists) {
    SecurityAuditReport r;
    r.score = 80;
    r.rating = "Good";
    // The two checks differ in their optional fields: this one has neither advice nor command and
    // gives two nulls, the next one has both.
    r.checks.push_back(
        {"ssh_root", "Root login", "PermitRootLogin no", "pass", std::nullopt, std::nullopt});
    r.checks.push_back({"fw", "Firewall", "inactive", "warn", "Enable it", "ufw enable"});
    r.listening_ports.push_back({"tcp", 22, "0.0.0.0", "sshd", 812, true});
    // A port whose process is unknown. Name and pid are both empty and must appear as null, not as
    // "" or 0.
    r.listening_ports.push_back({"udp", 53, "127.0.0.53", std::nullopt, std::nullopt, false});
    r.timestamp = Timestamp{kCreated, 0};
    // `failed_services`, the firewall fields and the count of failed attempts were not set, so the
    // text also shows their defaults: an empty list, false and zeros.
    EXPECT_EQ(r.body(),
              R"({"score":80,"rating":"Good","checks":[)"
              R"({"id":"ssh_root","title":"Root login","description":"PermitRootLogin no",)"
              R"("status":"pass","recommendation":null,"remediation_command":null},)"
              R"({"id":"fw","title":"Firewall","description":"inactive","status":"warn",)"
              R"("recommendation":"Enable it","remediation_command":"ufw enable"}],)"
              R"("listening_ports":[{"protocol":"tcp","port":22,"address":"0.0.0.0",)"
              R"("process_name":"sshd","pid":812,"is_public":true},{"protocol":"udp",)"
              R"("port":53,"address":"127.0.0.53","process_name":null,"pid":null,)"
              R"("is_public":false}],"failed_services":[],"firewall_active":false,)"
              R"("firewall_rules_count":0,"recent_failed_attempts":0,)"
              R"("timestamp":"2024-03-05T06:07:08Z"})");
}

TEST(AuthTypeWriter, WritesTheValueName) {
    std::string out;
    // `serialize` appends to the string it is given and adds the quotes; `auth_type_name` below
    // returns the bare name.
    serialize(AuthType::Agent, out);
    EXPECT_EQ(out, R"("agent")");
    EXPECT_EQ(auth_type_name(AuthType::PrivateKey), "private_key");
    // The same names must come out when the values sit in a list.
    EXPECT_EQ(vc::json::to_json(std::vector<AuthType>{AuthType::Password, AuthType::PrivateKey}),
              R"(["password","private_key"])");
}

// A complete argument as the web UI sends it for a new password server.
Json server_arg() {
    // Leaves out key_path, color_tag and last_accessed_at but gives group_name as null, so that
    // one argument covers both ways of being absent. The time has an offset on purpose:
    // 08:07:08+02:00 is 06:07:08 in UTC.
    return Json::parse(R"({
        "id": "s1", "name": "Web", "host": "10.0.0.5", "port": 22, "username": "root",
        "auth_type": "password", "group_name": null, "pinned": false, "os_type": "linux",
        "created_at": "2024-03-05T08:07:08+02:00"
    })");
}

// Wraps `value` as the argument "server" and reads it the way the save_server command would. Error
// messages therefore carry the common prefix that the table test adds to its expectations.
Result<ServerConfig> read_server(const Json& value) {
    return ServerConfig::from_command("save_server", "server", Json::object({{"server", value}}));
}

TEST(ServerConfigReader, ReadsMissingAndNullOptionalsAsAbsentAndConvertsOffsetsToUtc) {
    const auto r = read_server(server_arg());
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->auth_type, AuthType::Password);
    EXPECT_EQ(r->key_path, std::nullopt);
    EXPECT_EQ(r->group_name, std::nullopt);
    EXPECT_EQ(r->color_tag, std::nullopt);
    EXPECT_EQ(r->last_accessed_at, std::nullopt);
    EXPECT_EQ(r->os_type, "linux");
    // The offset is not kept in the record; the time is written back in UTC with a "Z".
    EXPECT_EQ(to_rfc3339_z(r->created_at), "2024-03-05T06:07:08Z");
}

TEST(ServerConfigReader, TakesTextsExactlyAndSkipsUnknownKeys) {
    Json v = server_arg();
    // An empty name is accepted, and the host below keeps its blanks and capitals: the reader
    // neither trims nor judges text.
    v["name"] = "";
    v["host"] = "  Host.Example  ";
    // A key the record does not have is passed over together with its nested value, so extra
    // fields sent by the UI do no harm.
    v["status"] = Json::array({1, {{"deep", nullptr}}});
    const auto r = read_server(v);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->name, "");
    EXPECT_EQ(r->host, "  Host.Example  ");
}

TEST(ServerConfigReader, ReadsTheArrayForm) {
    // The array holds the thirteen fields in the order in which the writer puts its keys, with
    // null for absent optionals. The auth type is given in its second form, a map with the name as
    // its single key and null as its data.
    const Json arr = Json::parse(R"(["s1","Web","h",22,"u",{"agent":null},null,null,null,true,)"
                                 R"(null,"2024-03-05T06:07:08.5Z",null])");
    const auto r = read_server(arr);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->auth_type, AuthType::Agent);
    EXPECT_TRUE(r->pinned);
    // ".5" means half a second, so it has to be scaled to 500'000'000 nanoseconds and not read as
    // 5.
    EXPECT_EQ(r->created_at, (Timestamp{kCreated, 500'000'000}));
}

// One faulty argument and the message it must give. `what` is a label shown in the test output.
struct ReaderCase {
    const char* what;
    Json value;
    const char* message;  // after the "invalid args `server` for command `save_server`: " part
};

void PrintTo(const ReaderCase& c, std::ostream* os) {
    *os << c.what;
}

// Carries no state of its own; it only ties the table below to the test.
class ServerConfigErrors : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ServerConfigErrors, GiveTheWrappedReaderMessage) {
    const auto r = read_server(GetParam().value);
    ASSERT_FALSE(r.ok());
    // The prefix is added here once, so the table can list just the part that differs.
    EXPECT_EQ(r.error().message, std::string("invalid args `server` for command `save_server`: ") +
                                     GetParam().message);
}

// Returns a valid argument with one field replaced, or added if `server_arg` does not have it, as
// with key_path.
Json with(const char* key, Json value) {
    Json v = server_arg();
    v[key] = std::move(value);
    return v;
}

// Returns a valid argument lacking the given keys. Each call works on a new copy, so cases cannot
// affect one another.
Json without(std::initializer_list<const char*> keys) {
    Json v = server_arg();
    for (const char* k : keys) v.erase(k);
    return v;
}

// Several rows fix which fault wins. With both name and host gone, the message names `name`, which
// comes first in the record, though the call lists host first. An array is read element by
// element, so 70000 at the fourth place is reported before the array is found too short. A number
// such as 22.0 is refused for the port although it is whole, because the decimal point makes it
// floating point.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerConfigErrors,
    ::testing::Values(
        ReaderCase{"no host", without({"host"}), "missing field `host`"},
        ReaderCase{"no created_at", without({"created_at"}), "missing field `created_at`"},
        ReaderCase{"no name and host", without({"host", "name"}), "missing field `name`"},
        ReaderCase{"port 65536", with("port", 65536),
                   "invalid value: integer `65536`, expected u16"},
        ReaderCase{"port -1", with("port", -1), "invalid value: integer `-1`, expected u16"},
        ReaderCase{"port 22.5", with("port", 22.5),
                   "invalid type: floating point `22.5`, expected u16"},
        ReaderCase{"port 22.0", with("port", 22.0),
                   "invalid type: floating point `22.0`, expected u16"},
        ReaderCase{"port 1e20", with("port", Json::parse("1e20")),
                   "invalid type: floating point `1e20`, expected u16"},
        ReaderCase{"port string", with("port", "22"), "invalid type: string \"22\", expected u16"},
        ReaderCase{"pinned null", with("pinned", nullptr),
                   "invalid type: null, expected a boolean"},
        ReaderCase{"name number", with("name", 5), "invalid type: integer `5`, expected a string"},
        ReaderCase{"host list", with("host", Json::array()),
                   "invalid type: sequence, expected a string"},
        ReaderCase{"host map", with("host", Json::object()),
                   "invalid type: map, expected a string"},
        ReaderCase{"username bool", with("username", true),
                   "invalid type: boolean `true`, expected a string"},
        ReaderCase{"key_path number", with("key_path", 1),
                   "invalid type: integer `1`, expected a string"},
        ReaderCase{"auth Password", with("auth_type", "Password"),
                   "unknown variant `Password`, expected one of `private_key`, `password`, "
                   "`agent`"},
        ReaderCase{"auth empty map", with("auth_type", Json::object()),
                   "invalid value: map, expected map with a single key"},
        ReaderCase{"auth two keys", with("auth_type", {{"agent", nullptr}, {"password", nullptr}}),
                   "invalid value: map, expected map with a single key"},
        ReaderCase{"auth unknown key", with("auth_type", {{"Agent", nullptr}}),
                   "unknown variant `Agent`, expected one of `private_key`, `password`, `agent`"},
        ReaderCase{"auth key with data", with("auth_type", {{"agent", 5}}),
                   "invalid type: integer `5`, expected unit"},
        ReaderCase{"auth number", with("auth_type", 1),
                   "invalid type: integer `1`, expected string or map"},
        ReaderCase{"created_at number", with("created_at", 0),
                   "invalid type: integer `0`, expected an RFC 3339 formatted date and time "
                   "string"},
        ReaderCase{"created_at date only", with("created_at", "2024-03-05"),
                   "premature end of input"},
        ReaderCase{"created_at words", with("created_at", "last week"),
                   "input contains invalid characters"},
        ReaderCase{"quoted text escapes", with("port", "a\"b\\\n\x1b"),
                   "invalid type: string \"a\\\"b\\\\\\n\\u{1b}\", expected u16"},
        // Keys are visited in byte order: `auth_type` sorts before `port`.
        ReaderCase{"first key in order wins",
                   [] {
                       // Both fields are faulty: -1 does not fit a u16, and 3 is neither a string
                       // nor a map. The order of these assignments has no influence, because the
                       // JSON object keeps its keys sorted.
                       Json v = with("port", -1);
                       v["auth_type"] = 3;
                       return v;
                   }(),
                   "invalid type: integer `3`, expected string or map"},
        // A present faulty field is reported before a missing one.
        ReaderCase{"fault before missing",
                   [] {
                       Json v = without({"host"});
                       // With host missing and username a number, the expected message is about
                       // the number: missing fields are looked for only after the present ones
                       // have been read.
                       v["username"] = 1;
                       return v;
                   }(),
                   "invalid type: integer `1`, expected a string"},
        ReaderCase{"array too short", Json::array({"a", "b", "c"}),
                   "invalid length 3, expected struct ServerConfig with 13 elements"},
        ReaderCase{"array too long",
                   Json::parse(R"(["s1","Web","h",22,"u","agent",null,null,null,true,null,)"
                               R"("2024-03-05T06:07:08Z",null,1])"),
                   "invalid length 14, expected fewer elements in array"},
        ReaderCase{"array element fault", Json::parse(R"(["s1","Web","h",70000,"u","agent"])"),
                   "invalid value: integer `70000`, expected u16"},
        ReaderCase{"string", Json("x"), "invalid type: string \"x\", expected struct ServerConfig"},
        ReaderCase{"null", Json(nullptr), "invalid type: null, expected struct ServerConfig"}));

TEST(ServerConfigReader, MissingArgumentNamesTheCommandAndKey) {
    // The argument object is empty here, so the error comes from looking up the key and not from
    // reading a ServerConfig.
    const auto r = ServerConfig::from_command("save_server", "server", Json::object());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "invalid args `server` for command `save_server`: command save_server missing "
              "required key server");
}

TEST(AuthTypeReader, ReadsTheAuthTypeArgument) {
    // Two arguments that differ only in the capital letter of the value. Variant names are
    // compared exactly, so "Agent" is unknown.
    const Json a = Json::parse(R"({"authType":"agent","bad":"Agent"})");
    const auto ok = auth_type_from_command("test_ssh_connection", "authType", a);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, AuthType::Agent);
    const auto bad = auth_type_from_command("test_ssh_connection", "bad", a);
    ASSERT_FALSE(bad.ok());
    // The message ends with the list of accepted names, in the same order as for the auth_type
    // field of a ServerConfig.
    EXPECT_EQ(bad.error().message,
              "invalid args `bad` for command `test_ssh_connection`: unknown variant `Agent`, "
              "expected one of `private_key`, `password`, `agent`");
}

}  // namespace
}  // namespace vc
