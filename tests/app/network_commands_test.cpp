// Network overview and diagnostics: the section parser on recorded outputs, and both commands
// through the dispatcher against the loopback sshd with the machine's real ip, ss, ping,
// traceroute and curl (ufw, dig and nslookup are recording stand-ins).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/commands/network.hpp"
#include "support/app_fixture.hpp"
#include "support/fixtures.hpp"
#include "support/sshd_fixture.hpp"
#include "util/unicode_space.hpp"

using nlohmann::json;
using vc::NetworkOverviewReport;
using vc::network::extract_section;
using vc::network::parse_overview;
using vc::test::AppFixture;
using vc::test::ClosedPort;
using vc::test::SshdFixture;
using vc::test::SshUser;

namespace {

TEST(NetworkSections, RecordedIpAndSsOutput) {
    const auto out = vc::testing::read_fixture("remote/network-overview-no-firewall.txt");
    // An empty text would parse without error into five empty sections, so the test stops here
    // rather than report a string of mismatches.
    ASSERT_FALSE(out.empty());
    const auto r = parse_overview(out);
    // Trailing blanks of the last line go, the inner column spacing stays as printed.
    EXPECT_EQ(r.interfaces,
              "lo               UNKNOWN        127.0.0.1/8 ::1/128 \n"
              "ifb0             DOWN           \n"
              "ifb1             DOWN           \n"
              "eth0             UP             192.0.2.2/24 fd00::2/64 fe80::fc:ff:fe00:1/64");
    // The blank before the inner newline survives: trimming works on the section as a whole, not
    // line by line.
    EXPECT_EQ(r.routes,
              "default via 192.0.2.1 dev eth0 \n"
              "192.0.2.0/24 dev eth0 proto kernel scope link src 192.0.2.2");
    // rfind with position 0 can only match at the start, so a result of 0 means "begins with"; the
    // same idiom is used for headings further down.
    EXPECT_EQ(r.listening_ports.rfind("Netid State  Recv-Q Send-Q Local Address:Port", 0), 0u);
    EXPECT_NE(r.listening_ports.find("users:((\"python3\",pid=4151,fd=3))"), std::string::npos);
    // A heading with no rows under it still counts as content and is passed on unchanged.
    EXPECT_EQ(r.established,
              "Netid State Recv-Q Send-Q Local Address:Port Peer Address:PortProcess");
    EXPECT_EQ(r.firewall, "");  // neither ufw nor iptables printed anything
}

TEST(NetworkSections, RecordedNetToolsFallbackAndUfw) {
    const auto out = vc::testing::read_fixture("remote/network-overview-net-tools.txt");
    const auto ufw = vc::testing::read_fixture("remote/ufw-status-active.txt");
    ASSERT_FALSE(out.empty());
    const auto r = parse_overview(out);
    EXPECT_EQ(r.interfaces.rfind("lo: flags=73<UP,LOOPBACK,RUNNING>  mtu 65536\n", 0), 0u);
    EXPECT_EQ(r.interfaces.back(), '0');  // the blank line ifconfig ends with is gone
    EXPECT_EQ(r.routes.rfind("Kernel IP routing table\n", 0), 0u);
    EXPECT_NE(r.listening_ports.find("0.0.0.0:2024"), std::string::npos);
    // The section holds what the tool printed, including sockets in states other than established;
    // the parser does not filter rows.
    EXPECT_NE(r.established.find("TIME_WAIT"), std::string::npos);
    // The expected text goes through the same trimming as a section, so the recording's own line
    // ending does not matter.
    EXPECT_EQ(r.firewall, std::string(vc::trim_unicode_space(ufw)));
}

// A section runs from the first occurrence of its start marker to the next occurrence of the
// following marker, or to the end of the text, and is then trimmed. A missing start marker gives
// an empty string and leaves the other sections intact.
TEST(NetworkSections, MarkerEdgeCases) {
    struct Case {
        const char* name;
        std::string text;
        // The values are in field order: interfaces, routes, listening ports, established,
        // firewall.
        NetworkOverviewReport want;
    };
    // In the third case interfaces ends only at ROUTE_START, so it keeps the stray LISTEN_START.
    // Routes is still "r", because its end is looked for after its own start. Listening ports
    // begins at the stray marker, the first one in the text, and therefore swallows the route
    // section and the second LISTEN_START up to ESTAB_START.
    const Case cases[] = {
        {"no interfaces marker",
         "a\n===ROUTE_START===\nr\n===LISTEN_START===\nl\n===ESTAB_START===\ne\n"
         "===FW_START===\nf\n===NET_END===\n",
         {"", "r", "l", "e", "f"}},
        {"output cut before the end marker",
         "===IF_START===\ni\n===ROUTE_START===\n===LISTEN_START===\n===ESTAB_START===\n"
         "===FW_START===\n  Status: inactive\n\nmore  \n",
         {"i", "", "", "", "Status: inactive\n\nmore"}},
        {"a program prints a later marker: the section ends there",
         "===IF_START===\nx ===LISTEN_START=== y\n===ROUTE_START===\nr\n===LISTEN_START===\nl\n"
         "===ESTAB_START===\n===FW_START===\n===NET_END===",
         {"x ===LISTEN_START=== y", "r", "y\n===ROUTE_START===\nr\n===LISTEN_START===\nl", "", ""}},
        {"only the first start marker counts",
         "===IF_START===\none\n===IF_START===\ntwo\n===ROUTE_START===\n",
         {"one\n===IF_START===\ntwo", "", "", "", ""}},
        {"Unicode white space around a section",
         "===IF_START===\xc2\xa0\t lo  up \xe2\x80\x83\r\n===ROUTE_START===",
         {"lo  up", "", "", "", ""}},
        {"nothing at all", "", {"", "", "", "", ""}},
    };
    // The cases share one assertion, so the name is what identifies the one that failed.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_overview(c.text), c.want) << c.name;
    }
    // With no end marker the rest of the text is the section: after "a" that is "b".
    EXPECT_EQ(extract_section("ab", "a", "zz"), "b");
    // The end marker is not satisfied by the start marker itself; nothing follows the "a", so the
    // section is empty.
    EXPECT_EQ(extract_section("xa", "a", "a"), "");
}

TEST(NetworkSections, JsonFormKeepsKeyOrder) {
    // The values hold a quote, a newline and a backslash, the characters the writer has to escape.
    NetworkOverviewReport r{"i\"1", "r\n", "l", "e", "f\\"};
    // Compared as raw text, since parsing the result would hide both the key order and the
    // escaping.
    EXPECT_EQ(vc::json::to_json(r),
              R"({"interfaces":"i\"1","routes":"r\n","listening_ports":"l","established":"e",)"
              R"("firewall":"f\\"})");
}

// In the socket chain each || moves on only when the form before it exits with an error, so the
// forms that show process names have to come first.
TEST(NetworkSections, OverviewScriptIsOneLineWithAFormForEveryNetstat) {
    const std::string_view script = vc::network::kOverviewScript;
    EXPECT_EQ(script.find('\n'), std::string_view::npos);
    // BusyBox's netstat has no -p: listening sockets without process names, then.
    EXPECT_NE(script.find("ss -tulpn 2>/dev/null || netstat -tulpn 2>/dev/null || netstat -tuln "
                          "2>/dev/null || "),
              std::string_view::npos);
}

TEST(DiagnosticTarget, RefusedCharactersAndOptionLikeTargets) {
    // A hyphen is refused only at the front, where a tool would read the target as an option;
    // "host-1" and "b=c-d" below are accepted.
    for (const char* bad : {"a;b", "a&b", "a|b", "a`id`", "$(id)", "-oProxyCommand=x", "-c1"}) {
        auto r = vc::network::check_target(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().message, "Invalid characters in diagnostic target.");
    }
    // The check lets an empty target, quotes, "<" and a newline through, so the command line has
    // to carry the target as one quoted word; the dig test below covers that.
    for (const char* good :
         {"", "127.0.0.1", "example.org", "http://h/a?b=c-d", "a\"b<c\nd", "host-1", "::1"}) {
        EXPECT_TRUE(vc::network::check_target(good).ok()) << good;
    }
}

// Answers every connection with a fixed HTTP response head (curl -I sends HEAD).
class HttpResponder {
public:
    // The socket is already listening when the constructor returns, so a client may connect at
    // once: the kernel queues the connection until the thread accepts it.
    HttpResponder() {
        // Close-on-exec keeps programs started by the test from inheriting the socket and holding
        // the port open.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zero initialisation leaves the port at 0, which asks the kernel for a free one;
        // getsockname reads back the number it chose.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The chain stops at the first call that fails. ASSERT macros cannot be used in a
        // constructor, so the failure is recorded and the object stays without a thread and with
        // port 0.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
            return;
        }
        port_ = ntohs(addr.sin_port);
        // The thread uses this object through the captured pointer, so the destructor must join it
        // before the members go away.
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                // accept fails once the destructor has shut the socket down, and that ends the
                // loop.
                if (c < 0) return;
                // The request is read but not examined. Closing a socket with unread data can send
                // a reset, which could cost the client the response.
                char buf[2048];
                (void)::recv(c, buf, sizeof buf, 0);
                // The empty line ends the head, and a 204 response has no body, so this is a
                // complete answer.
                const std::string head =
                    "HTTP/1.1 204 No Content\r\nX-Vc-Probe: loopback\r\nConnection: close\r\n\r\n";
                (void)::send(c, head.data(), head.size(), MSG_NOSIGNAL);
                ::close(c);
            }
        });
    }
    // The order matters: shutdown wakes the blocked accept, join waits for the thread to leave,
    // and only then is the descriptor closed, so its number cannot be reused while the thread
    // still holds it.
    ~HttpResponder() {
        ::shutdown(fd_, SHUT_RDWR);
        // After a failed constructor there is no thread, and joining a std::thread that was never
        // started throws.
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    // The descriptor and port are set before the thread starts and not changed afterwards, so they
    // need no lock.
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

class NetworkCommands : public ::testing::Test {
protected:
    // gtest runs this once, before the first test of the suite, while SetUp runs before each test.
    static void SetUpTestSuite() { SshdFixture::get(); }
    // Each test gets its own application and saves the server in it, because the commands receive
    // only an id and look the server up.
    void SetUp() override {
        app_ = std::make_unique<AppFixture>();
        server_ = SshdFixture::get().server(SshUser::Key);
        app_->save_server(server_);
    }
    // This form takes the server id separately, for tests that need an unknown or unreachable
    // server.
    vc::Answer diagnostic(const std::string& tool, const std::string& target,
                          const std::string& server_id) const {
        return app_->invoke("run_network_diagnostic",
                            json{{"serverId", server_id}, {"tool", tool}, {"target", target}});
    }
    vc::Answer diagnostic(const std::string& tool, const std::string& target) const {
        return diagnostic(tool, target, server_.id);
    }
    // The answer is JSON text, here a quoted string, and parsing undoes the escapes. It is
    // dereferenced unchecked, so call this only after ok() has been asserted.
    static std::string text_of(const vc::Answer& a) { return json::parse(*a).get<std::string>(); }

    std::unique_ptr<AppFixture> app_;
    vc::ServerConfig server_;
};

TEST_F(NetworkCommands, OverviewOfTheLoopbackHost) {
    const std::string log = app_->shared_log("ufw.log");
    SshdFixture::get().add_stub(
        "ufw",
        vc::test::recording_stub(log, vc::testing::read_fixture("remote/ufw-status-active.txt")));
    auto a = app_->invoke("get_network_overview", json{{"serverId", server_.id}});
    ASSERT_TRUE(a.ok()) << a.error().message;
    const auto j = json::parse(*a);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    // nlohmann's object sorts its keys; the writer's own order is checked above.
    EXPECT_EQ(keys.size(), 5u);

    const std::string port = ":" + std::to_string(SshdFixture::get().port());
    EXPECT_NE(j["interfaces"].get<std::string>().find("127.0.0.1/8"), std::string::npos)
        << j["interfaces"];
    // Routes differ from machine to machine, so only their presence is checked.
    EXPECT_FALSE(j["routes"].get<std::string>().empty());
    // The fixture's sshd listens, and this very connection to it is established.
    EXPECT_NE(j["listening_ports"].get<std::string>().find("127.0.0.1" + port), std::string::npos)
        << j["listening_ports"];
    EXPECT_NE(j["established"].get<std::string>().find("127.0.0.1" + port), std::string::npos)
        << j["established"];
    EXPECT_EQ(j["firewall"].get<std::string>().rfind("Status: active\n\nTo ", 0), 0u)
        << j["firewall"];
    // The log shows a single run of ufw with "status" as its one argument.
    EXPECT_EQ(AppFixture::read_log(log), "[status]\n");
}

TEST_F(NetworkCommands, SecondProgramRunsWhereTheFirstFails) {
    // A host whose ip and ss fail: ifconfig, route and netstat (the real ones) take over, and
    // what the failing programs print on standard error never reaches a section.
    const auto& sshd = SshdFixture::get();
    for (const char* tool : {"ip", "ss"}) {
        // The non-zero exit is what hands over to the next program; the message on standard error
        // is there to be looked for afterwards.
        sshd.add_stub(tool, "#!/bin/sh\necho 'not here' >&2\nexit 1\n");
    }
    auto a = app_->invoke("get_network_overview", json{{"serverId", server_.id}});
    // The stubs go before the first ASSERT, which leaves the test on failure and would let them
    // shadow the real tools in later tests.
    for (const char* tool : {"ip", "ss"}) std::filesystem::remove(sshd.stub_dir() + "/" + tool);
    ASSERT_TRUE(a.ok()) << a.error().message;
    const auto j = json::parse(*a);
    EXPECT_NE(j["interfaces"].get<std::string>().find("inet 127.0.0.1  netmask 255.0.0.0"),
              std::string::npos)
        << j["interfaces"];
    EXPECT_EQ(j["routes"].get<std::string>().rfind("Kernel IP routing table", 0), 0u)
        << j["routes"];
    EXPECT_EQ(j["listening_ports"].get<std::string>().rfind("Active Internet connections", 0), 0u)
        << j["listening_ports"];
    // The closing space ends the port number, so port 2202 would not match a socket on 22021.
    EXPECT_NE(
        j["established"].get<std::string>().find("127.0.0.1:" + std::to_string(sshd.port()) + " "),
        std::string::npos)
        << j["established"];
    // Searching the dump of the whole object covers all five sections at once.
    EXPECT_EQ(j.dump().find("not here"), std::string::npos);
}

// BusyBox's netstat (recorded here as a user other than root) refuses -p, which ss and
// net-tools' netstat take: the listening sockets come from the form it has.
TEST_F(NetworkCommands, ListeningSocketsFromANetstatWithoutProcessNames) {
    const auto& sshd = SshdFixture::get();
    const std::string log = app_->shared_log("netstat.log");
    const std::string listening = vc::testing::read_fixture("remote/busybox-netstat-tuln.txt");
    // 127 is the status a shell gives for a command it cannot find.
    sshd.add_stub("ss", "#!/bin/sh\necho 'sh: ss: not found' >&2\nexit 127\n");
    // The stub logs each argument in brackets, then picks by the first: -tulpn prints the recorded
    // refusal and fails, -tuln prints the recorded sockets, anything else gets a bare heading. The
    // quoted EOF keeps the shell from expanding the recordings, which must end in a newline for
    // the closing EOF to stand on its own line.
    sshd.add_stub("netstat",
                  "#!/bin/sh\n{ printf '[%s]' \"$@\"; echo; } >> " + log +
                      "\ncase \"$1\" in\n-tulpn) cat >&2 <<'EOF'\n" +
                      vc::testing::read_fixture("remote/busybox-netstat-tulpn.stderr.txt") +
                      "EOF\nexit 1 ;;\n-tuln) cat <<'EOF'\n" + listening +
                      "EOF\n;;\n*) echo 'Active Internet connections (w/o servers)' "
                      ";;\nesac\n");
    auto a = app_->invoke("get_network_overview", json{{"serverId", server_.id}});
    ASSERT_TRUE(a.ok()) << a.error().message;
    auto j = json::parse(*a);
    EXPECT_EQ(j["listening_ports"], std::string(vc::trim_unicode_space(listening)));
    EXPECT_EQ(j["established"], "Active Internet connections (w/o servers)");
    // The order shows the fallback: -tulpn is refused, -tuln answers for the listening sockets,
    // and -tun is the separate call for connections.
    EXPECT_EQ(AppFixture::read_log(log), "[-tulpn]\n[-tuln]\n[-tun]\n");
    // The netstat stub has to go before the second half, which needs the real program; the ss stub
    // stays so that ss still fails there.
    std::filesystem::remove(sshd.stub_dir() + "/netstat");

    // The real BusyBox netstat of the BusyBox account, with no ss before it.
    auto busybox = sshd.server(SshUser::BusyboxTools);
    // A separate id lets the command find this account instead of the server saved by SetUp.
    busybox.id = "network-busybox";
    app_->save_server(busybox);
    a = app_->invoke("get_network_overview", json{{"serverId", busybox.id}});
    std::filesystem::remove(sshd.stub_dir() + "/ss");
    ASSERT_TRUE(a.ok()) << a.error().message;
    j = json::parse(*a);
    const std::string ports = j["listening_ports"];
    EXPECT_EQ(ports.rfind("Active Internet connections (only servers)", 0), 0u) << ports;
    EXPECT_NE(ports.find("127.0.0.1:" + std::to_string(sshd.port()) + " "), std::string::npos)
        << ports;
    // This column appears only with -p, so its absence confirms that the form without process
    // names answered.
    EXPECT_EQ(ports.find("PID/Program"), std::string::npos) << ports;
}

// A section whose tools are all missing or refuse says so, instead of an empty text that the
// page shows as "nothing there" (no listening sockets, a firewall that is inactive).
TEST_F(NetworkCommands, SectionsThatCouldNotBeReadSayWhy) {
    const auto& sshd = SshdFixture::get();
    // Both the first choice and the fallback of each section are listed; leaving one out would let
    // the real tool fill its section.
    const char* tools[] = {"ip", "ifconfig", "route", "ss", "netstat", "ufw", "iptables"};
    for (const char* tool : tools) {
        sshd.add_stub(tool, "#!/bin/sh\necho 'sh: not found' >&2\nexit 127\n");
    }
    auto a = app_->invoke("get_network_overview", json{{"serverId", server_.id}});
    for (const char* tool : tools) std::filesystem::remove(sshd.stub_dir() + "/" + tool);
    ASSERT_TRUE(a.ok()) << a.error().message;
    // The command itself succeeds and the reason stands in the section. Comparing whole objects
    // also rules out extra or missing keys.
    EXPECT_EQ(
        json::parse(*a),
        (json{
            {"interfaces", "Cannot read interfaces: ip and ifconfig failed or are missing."},
            {"routes", "Cannot read routes: ip and route failed or are missing."},
            {"listening_ports", "Cannot read sockets: ss and netstat failed or are missing."},
            {"established", "Cannot read connections: ss and netstat failed or are missing."},
            {"firewall", "Cannot read the firewall: ufw and iptables need root or are missing."}}));
}

TEST_F(NetworkCommands, UnreachableOrUnknownServerFails) {
    ClosedPort closed;
    // The copy keeps the login settings and changes only id and port, so the refused connection is
    // the only reason to fail.
    auto s = server_;
    s.id = server_.id + "-closed";
    s.port = closed.port();
    app_->save_server(s);
    // The message carries ssh's own wording after a fixed prefix, and both commands must report it
    // alike.
    const std::string refused = "SSH connection failed: ssh: connect to host 127.0.0.1 port " +
                                std::to_string(closed.port()) + ": Connection refused";

    auto overview = app_->invoke("get_network_overview", json{{"serverId", s.id}});
    ASSERT_FALSE(overview.ok());
    EXPECT_EQ(overview.error().message, refused);

    auto diag = diagnostic("ping", "127.0.0.1", s.id);
    ASSERT_FALSE(diag.ok());
    EXPECT_EQ(diag.error().message, refused);

    for (const auto& cmd : {"get_network_overview", "run_network_diagnostic"}) {
        // One argument object serves both commands; the overview is still answered with the lookup
        // error although it is given a tool and a target.
        auto a = app_->invoke(
            cmd, json{{"serverId", server_.id + "X"}, {"tool", "ping"}, {"target", "127.0.0.1"}});
        ASSERT_FALSE(a.ok()) << cmd;
        EXPECT_EQ(a.error().message, "Server not found") << cmd;
    }
}

TEST_F(NetworkCommands, TargetCheckComesBeforeTheLookupAndToolCheckAfter) {
    // Target and server are both wrong here, so the message reveals which is checked first.
    auto refused = diagnostic("ping", " a;b ", "no-such-server");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "Invalid characters in diagnostic target.");

    // Now the tool name and the server are wrong, and the lookup error wins: the tool is checked
    // only once the server is found.
    auto unknown_server = diagnostic("Ping", "127.0.0.1", "no-such-server");
    ASSERT_FALSE(unknown_server.ok());
    EXPECT_EQ(unknown_server.error().message, "Server not found");

    // With a known server the tool name is reached, and it is compared with case: "Ping" is not
    // "ping".
    auto capital = diagnostic("Ping", "127.0.0.1");
    ASSERT_FALSE(capital.ok());
    EXPECT_EQ(capital.error().message, "Unsupported diagnostic tool: Ping");

    auto missing =
        app_->invoke("run_network_diagnostic", json{{"serverId", server_.id}, {"tool", "ping"}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message,
              "invalid args `target` for command `run_network_diagnostic`: command "
              "run_network_diagnostic missing required key target");
}

TEST_F(NetworkCommands, PingAndTracerouteOnTheLoopback) {
    // The blanks, tab and newline around the address are trimmed before the tool runs, as the
    // heading below shows.
    auto ping = diagnostic("ping", " \t127.0.0.1\n ");
    ASSERT_TRUE(ping.ok()) << ping.error().message;
    const auto out = text_of(ping);
    EXPECT_EQ(out.rfind("PING 127.0.0.1 (127.0.0.1)", 0), 0u) << out;
    // The count is fixed at four packets; without a limit ping would run until stopped.
    EXPECT_NE(out.find("4 packets transmitted, 4 received"), std::string::npos) << out;

    auto trace = diagnostic("traceroute", "127.0.0.1");
    ASSERT_TRUE(trace.ok()) << trace.error().message;
    EXPECT_EQ(text_of(trace).rfind("traceroute to 127.0.0.1 (127.0.0.1), 15 hops max", 0), 0u)
        << text_of(trace);
}

TEST_F(NetworkCommands, CurlFetchesHeadersAndReportsItsOwnFailure) {
    HttpResponder http;
    auto ok = diagnostic("curl", "http://127.0.0.1:" + std::to_string(http.port()) + "/");
    ASSERT_TRUE(ok.ok()) << ok.error().message;
    const auto headers = text_of(ok);
    EXPECT_NE(headers.find("HTTP/1.1 204 No Content"), std::string::npos) << headers;
    EXPECT_NE(headers.find("X-Vc-Probe: loopback"), std::string::npos) << headers;

    // A target nobody answers is the tool's own message, as a successful answer.
    ClosedPort closed;
    auto down = diagnostic("curl", "http://127.0.0.1:" + std::to_string(closed.port()) + "/");
    ASSERT_TRUE(down.ok()) << down.error().message;
    // 7 is curl's exit status for a failed connection, yet the answer is ok: a tool's failure is
    // reported as text, unlike a failed SSH connection.
    EXPECT_NE(text_of(down).find("curl: (7) Failed to connect to 127.0.0.1 port " +
                                 std::to_string(closed.port())),
              std::string::npos)
        << text_of(down);
}

TEST_F(NetworkCommands, DigFallsBackToNslookupWithTheTargetAsOneLiteralWord) {
    // dig and nslookup would ask the machine's resolver: stand-ins keep the test on loopback.
    const std::string log = app_->shared_log("dns.log");
    // printf repeats its format for each argument, so a target split at its blank would be logged
    // as several bracketed words instead of one.
    SshdFixture::get().add_stub("dig", "#!/bin/sh\n{ printf 'dig[%s]' \"$@\"; echo; } >> " + log +
                                           "\necho ';; communications error' >&2\nexit 9\n");
    // The run of quotes inside "can't" closes the shell string, adds a quoted apostrophe and opens
    // the string again.
    SshdFixture::get().add_stub(
        "nslookup",
        "#!/bin/sh\n{ printf 'nslookup[%s]' \"$@\"; echo; } >> " + log +
            "\necho 'Server:\t\t127.0.0.53'\necho '** server can'\"'\"'t find x: NXDOMAIN' >&2\n"
            "exit 1\n");
    // The target mixes both kinds of quote, a blank, a redirection sign and a newline, each of
    // which would change the command if the quoting were incomplete.
    const std::string target = "a\"b <c\n'd'";
    // Only the outer blanks are removed; the blank and newline inside belong to the target.
    auto a = diagnostic("dig", "  " + target + " ");
    ASSERT_TRUE(a.ok()) << a.error().message;
    // Both tools' error output is in the answer, merged into standard output.
    EXPECT_EQ(text_of(a),
              ";; communications error\nServer:\t\t127.0.0.53\n** server can't find x: NXDOMAIN\n");
    // Each tool ran once, dig first, and both got the same text; the line break within the
    // brackets is the target's own.
    EXPECT_EQ(AppFixture::read_log(log), "dig[" + target + "]\nnslookup[" + target + "]\n");
}

}  // namespace
