#pragma once
// The diagnostics a failed connection test shows: a heading, one sentence naming the server or
// user, three likely causes, the raw technical detail, and whether trying again makes sense.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vc {

struct SshDiagnosticError {
    std::string title;
    std::string message;
    std::vector<std::string> likely_causes;  // always three
    std::string technical_details;
    bool can_retry = true;

    static SshDiagnosticError auth_failed(std::string_view user, std::string_view method,
                                          std::string_view details);
    static SshDiagnosticError dns_failure(std::string_view host, std::string_view details);
    static SshDiagnosticError host_key_mismatch(std::string_view host, std::string_view expected,
                                                std::string_view actual);
    static SshDiagnosticError connection_refused(std::string_view host, std::uint16_t port,
                                                 std::string_view details);
    static SshDiagnosticError timeout(std::string_view host, std::uint16_t port,
                                      std::uint64_t seconds, std::string_view details);
    // The kinds below name failures the five above would mislabel: a connection that was
    // reset or spoke no SSH, no local ssh client, a host key the ssh client refused, a login
    // that worked but whose probe did not, one that worked but ran something else than the
    // console's command (or could not start it), and a password the server let through only
    // to demand a new one.
    static SshDiagnosticError connection_failed(std::string_view host, std::uint16_t port,
                                                std::string_view details);
    static SshDiagnosticError local_client_failed(std::string_view details);
    static SshDiagnosticError host_key_rejected(std::string_view host, std::string_view details);
    static SshDiagnosticError probe_failed(std::string_view host, std::string_view details);
    static SshDiagnosticError commands_not_run(std::string_view host, std::string_view user,
                                               std::string_view details);
    static SshDiagnosticError password_expired(std::string_view user, std::string_view details);

    void serialize(std::string& out) const;
    bool operator==(const SshDiagnosticError&) const = default;
};

}  // namespace vc
