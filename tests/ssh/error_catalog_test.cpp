/*
 * Pins the exact user-visible texts that the SshDiagnosticError factory functions produce, and the
 * JSON written from them. A table pairs a finished error with the title, message, causes, details
 * and retry flag expected of it, and one test walks through that table. The remaining tests cover
 * what happens to special characters: the factories insert values as they are, and json::to_json
 * does the escaping. Changing any wording in the catalogue therefore means changing the matching
 * row here, and for the connection-refused and host-key texts the JSON strings as well.
 */
#include "ssh/error_catalog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/json_writer.hpp"

namespace vc {
namespace {

// One row: the error a factory returned and the texts it has to carry. The name only labels
// failures, so that two rows for the same factory can be told apart.
struct CatalogCase {
    const char* name;
    SshDiagnosticError got;
    const char* title;
    const char* message;
    // Compared as a whole vector, so the number and order of the causes matter as well as their
    // wording.
    std::vector<std::string> causes;
    const char* details;
    bool can_retry;
};

// Every value passed in is distinct, so a constructor that puts one argument where another
// belongs shows up as a wrong text rather than passing by accident.
std::vector<CatalogCase> catalog_cases() {
    // The rows are built by aggregate initialisation, so their values must follow the field order
    // of CatalogCase. Values can land in more than one place: connection_refused puts 2222 in the
    // message and in the second cause. host_key_mismatch takes no details text but composes it
    // from both fingerprints, padding "Actual fingerprint:" with three spaces so the values line
    // up. It is also the only row that expects can_retry to be false. The timeout row with 65535
    // and 18446744073709551615, the largest unsigned 16-bit and 64-bit values, shows that neither
    // number is narrowed or printed as signed; a signed 64-bit conversion would give -1.
    return {
        {"auth_failed",
         SshDiagnosticError::auth_failed("alice", "publickey", "no such key"),
         "Authentication Failed",
         "The server rejected the publickey credentials for user `alice`.",
         {"Verify the username is correct (e.g. ubuntu, root, debian, ec2-user)",
          "Ensure your public key is added to ~/.ssh/authorized_keys on the server",
          "If using password auth, check for typos or password expiration"},
         "no such key",
         true},
        {"auth_failed_credentials_word",
         SshDiagnosticError::auth_failed("root", "credentials", "SSH execution failed: x"),
         "Authentication Failed",
         "The server rejected the credentials credentials for user `root`.",
         {"Verify the username is correct (e.g. ubuntu, root, debian, ec2-user)",
          "Ensure your public key is added to ~/.ssh/authorized_keys on the server",
          "If using password auth, check for typos or password expiration"},
         "SSH execution failed: x",
         true},
        {"dns_failure",
         SshDiagnosticError::dns_failure("nowhere.invalid", "Name or service not known"),
         "DNS Resolution Failed",
         "Could not resolve hostname `nowhere.invalid`.",
         {"Check spelling of the server hostname",
          "Verify your internet or local network connection",
          "Check if you need to be connected to a specific VPN"},
         "Name or service not known",
         true},
        {"host_key_mismatch",
         SshDiagnosticError::host_key_mismatch("db1", "SHA256:old", "SHA256:new"),
         "HOST KEY VERIFICATION FAILED",
         "The host key for db1 has changed from what was previously trusted!",
         {"POSSIBLE MAN-IN-THE-MIDDLE ATTACK: Someone may be intercepting the connection",
          "The server operating system was reinstalled or sshd regenerated host keys",
          "The IP address was reassigned to a different machine"},
         "Expected fingerprint: SHA256:old\nActual fingerprint:   SHA256:new",
         false},
        {"connection_refused",
         SshDiagnosticError::connection_refused("10.0.0.7", 2222, "Connection refused (os 111)"),
         "Connection Refused",
         "Connection refused on 10.0.0.7:2222.",
         {"The SSH daemon (sshd) may not be running on the server",
          "The server may be listening on a non-standard SSH port instead of 2222",
          "Firewall (ufw/iptables) may be rejecting inbound connections"},
         "Connection refused (os 111)",
         true},
        {"timeout",
         SshDiagnosticError::timeout("web", 2200, 8, "TCP handshake timed out"),
         "Connection Timed Out",
         "Connection to web:2200 timed out after 8 seconds.",
         {"Check server IP address and availability",
          "Verify cloud provider security groups / firewall rules allow port 22",
          "Check if your ISP or local network is dropping SSH traffic"},
         "TCP handshake timed out",
         true},
        {"timeout_large_numbers",
         SshDiagnosticError::timeout("h", 65535, 18446744073709551615ULL, ""),
         "Connection Timed Out",
         "Connection to h:65535 timed out after 18446744073709551615 seconds.",
         {"Check server IP address and availability",
          "Verify cloud provider security groups / firewall rules allow port 22",
          "Check if your ISP or local network is dropping SSH traffic"},
         "",
         true},
        {"commands_not_run",
         SshDiagnosticError::commands_not_run("db2", "backup", "sh: 1: base64: not found"),
         "Commands Could Not Run",
         "Logged in to db2 as `backup`, but the account could not run the console's commands.",
         {"A ForceCommand in sshd_config or a command= option in authorized_keys may run "
          "another program for this account",
          "The server needs sh and base64 (from coreutils or BusyBox) on the PATH of "
          "non-interactive sessions",
          "The account's start-up files may start another shell or program (for example exec "
          "in ~/.bashrc)"},
         "sh: 1: base64: not found",
         true},
        {"password_expired",
         SshDiagnosticError::password_expired("carol", "WARNING: Your password has expired."),
         "Password Expired",
         "The password of user `carol` has expired and must be changed on the server.",
         {"The password passed its maximum age, or an administrator asked for a new one (chage "
          "-d 0)",
          "Log in to the server in a terminal and set a new password when asked",
          "Then enter the new password here and run the test again"},
         "WARNING: Your password has expired.",
         true},
    };
}

// EXPECT lets the loop go on after a mismatch, so one run reports all the wrong rows, and the
// trace puts the row's name beside each failure.
TEST(SshDiagnosticErrorTest, EveryKindHasItsTexts) {
    for (const auto& c : catalog_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got.title, c.title);
        EXPECT_EQ(c.got.message, c.message);
        EXPECT_EQ(c.got.likely_causes, c.causes);
        EXPECT_EQ(c.got.technical_details, c.details);
        EXPECT_EQ(c.got.can_retry, c.can_retry);
    }
}

TEST(SshDiagnosticErrorTest, ValuesAreInsertedUnchanged) {
    // Backticks, quotes and line breaks in a value are not escaped by the catalogue; only the
    // JSON writer escapes them on the way out.
    auto e = SshDiagnosticError::auth_failed("a`b\"c", "pass\nword", "");
    // The line break stays a real one in the middle of the sentence, and the backtick inside the
    // user name stands next to the pair that the message puts around it. Code that shows the
    // message must not take those backticks as reliable delimiters.
    EXPECT_EQ(e.message, "The server rejected the pass\nword credentials for user `a`b\"c`.");
}

// Compares the complete text, so an added key, a changed order or extra white space fails the
// test.
TEST(SshDiagnosticErrorTest, JsonFormKeepsKeyOrderAndEmptyDetails) {
    // The quote in the host shows the escaping: h"q must appear as h\"q in the JSON, which takes
    // three backslashes and a quote in the C++ literal below. The empty details must still be
    // written as an empty string, so a reader can count on the key being present.
    auto e = SshDiagnosticError::connection_refused("h\"q", 22, "");
    EXPECT_EQ(json::to_json(e),
              "{\"title\":\"Connection Refused\","
              "\"message\":\"Connection refused on h\\\"q:22.\","
              "\"likely_causes\":[\"The SSH daemon (sshd) may not be running on the server\","
              "\"The server may be listening on a non-standard SSH port instead of 22\","
              "\"Firewall (ufw/iptables) may be rejecting inbound connections\"],"
              "\"technical_details\":\"\","
              "\"can_retry\":true}");
}

TEST(SshDiagnosticErrorTest, MismatchJsonEscapesTheLineBreak) {
    // The variable may share its name with the namespace, because a name in front of "::" is
    // looked up among namespaces and types only. After this line plain json means the string.
    auto json = json::to_json(SshDiagnosticError::host_key_mismatch("h", "A", "B"));
    // JSON doesn't allow a raw line break inside a string, so the newline between the fingerprints
    // has to come out as a backslash and an n. The doubled backslash in the literal searches for
    // those two characters.
    EXPECT_NE(
        json.find("\"technical_details\":\"Expected fingerprint: A\\nActual fingerprint:   B\""),
        std::string::npos)
        << json;
    // Including the closing brace also checks that can_retry is the last key and is written as a
    // bare boolean without quotes.
    EXPECT_NE(json.find("\"can_retry\":false}"), std::string::npos) << json;
}

}  // namespace
}  // namespace vc
