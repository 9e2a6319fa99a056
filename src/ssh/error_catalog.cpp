/*
 * Turns each kind of SSH failure into a report a user can act on. A factory per failure fills
 * title, message, likely causes, technical details and the retry flag, in that order, mixing fixed
 * wording with the caller's host, user or port. Where a factory takes details, the text is passed
 * on unchanged, apart from the message. The flag is false for the two host key failures and true
 * for the others. serialize() then writes a finished report as JSON.
 */
#include "ssh/error_catalog.hpp"

#include <initializer_list>
#include <string>

#include "protocol/json_writer.hpp"

namespace vc {

namespace {

// Joins the pieces in order with nothing between them, so spaces and punctuation belong to the
// pieces. The views are read only during the call, which is why callers may pass the temporary
// result of std::to_string.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out.append(p);
    return out;
}

}  // namespace

// The method is placed in the middle of a sentence: "password" and "bob" give "The server rejected
// the password credentials for user `bob`."
SshDiagnosticError SshDiagnosticError::auth_failed(std::string_view user, std::string_view method,
                                                   std::string_view details) {
    return {
        "Authentication Failed",
        cat({"The server rejected the ", method, " credentials for user `", user, "`."}),
        {"Verify the username is correct (e.g. ubuntu, root, debian, ec2-user)",
         "Ensure your public key is added to ~/.ssh/authorized_keys on the server",
         "If using password auth, check for typos or password expiration"},
        std::string(details),
        true,
    };
}

// Takes no port, since the name lookup fails before any port matters.
SshDiagnosticError SshDiagnosticError::dns_failure(std::string_view host,
                                                   std::string_view details) {
    return {
        "DNS Resolution Failed",
        cat({"Could not resolve hostname `", host, "`."}),
        {"Check spelling of the server hostname",
         "Verify your internet or local network connection",
         "Check if you need to be connected to a specific VPN"},
        std::string(details),
        true,
    };
}

// Takes no details text: the two fingerprints become the technical details, so the user can
// compare them. Not retryable, because trying again does nothing about a changed key.
SshDiagnosticError SshDiagnosticError::host_key_mismatch(std::string_view host,
                                                         std::string_view expected,
                                                         std::string_view actual) {
    return {
        "HOST KEY VERIFICATION FAILED",
        cat({"The host key for ", host, " has changed from what was previously trusted!"}),
        {"POSSIBLE MAN-IN-THE-MIDDLE ATTACK: Someone may be intercepting the connection",
         "The server operating system was reinstalled or sshd regenerated host keys",
         "The IP address was reassigned to a different machine"},
        // The padding after the second label lines both fingerprints up in one column.
        cat({"Expected fingerprint: ", expected, "\nActual fingerprint:   ", actual}),
        false,
    };
}

SshDiagnosticError SshDiagnosticError::connection_refused(std::string_view host, std::uint16_t port,
                                                          std::string_view details) {
    // Kept in a local because both the message and the second cause use it. The 16-bit port is
    // promoted to an integer, so 2222 becomes the text "2222" and not a character.
    const std::string p = std::to_string(port);
    return {
        "Connection Refused",
        cat({"Connection refused on ", host, ":", p, "."}),
        {"The SSH daemon (sshd) may not be running on the server",
         cat({"The server may be listening on a non-standard SSH port instead of ", p}),
         "Firewall (ufw/iptables) may be rejecting inbound connections"},
        std::string(details),
        true,
    };
}

// The seconds are the caller's figure; nothing is measured here. Host db, port 2222 and 10 seconds
// give "Connection to db:2222 timed out after 10 seconds."
SshDiagnosticError SshDiagnosticError::timeout(std::string_view host, std::uint16_t port,
                                               std::uint64_t seconds, std::string_view details) {
    return {
        "Connection Timed Out",
        cat({"Connection to ", host, ":", std::to_string(port), " timed out after ",
             std::to_string(seconds), " seconds."}),
        {"Check server IP address and availability",
         // Names port 22 whatever port was tried: it is the usual rule people look for.
         "Verify cloud provider security groups / firewall rules allow port 22",
         "Check if your ISP or local network is dropping SSH traffic"},
        std::string(details),
        true,
    };
}

// For a connection that broke down before login without being a plain refusal or timeout, so the
// causes look at what answers on the port and at the algorithms it offers.
SshDiagnosticError SshDiagnosticError::connection_failed(std::string_view host, std::uint16_t port,
                                                         std::string_view details) {
    return {
        "SSH Connection Failed",
        cat({"The SSH connection to ", host, ":", std::to_string(port), " failed before login."}),
        {"The service on this port may not be an SSH server",
         "The server may offer only key exchange or host key algorithms this client lacks",
         "A firewall, proxy or intrusion prevention system may be resetting the connection"},
        std::string(details),
        true,
    };
}

// Nothing has reached the network at this point, so there is no host to name and the message is
// fixed. The causes all concern this machine.
SshDiagnosticError SshDiagnosticError::local_client_failed(std::string_view details) {
    return {
        "Local SSH Client Unavailable",
        "The local OpenSSH client (ssh) could not be started.",
        {"Install the OpenSSH client (package openssh-client)",
         "Make sure the ssh program is on the PATH of this application",
         "The system may be out of processes or memory"},
        std::string(details),
        true,
    };
}

// Unlike host_key_mismatch(), this has no fingerprints to show: the refusal came from the ssh
// client, and the caller's details text takes their place. It is not retryable either, as
// known_hosts must be put right first if the change is expected.
SshDiagnosticError SshDiagnosticError::host_key_rejected(std::string_view host,
                                                         std::string_view details) {
    return {
        "Host Key Rejected",
        cat({"The ssh client refused the host key of ", host, "."}),
        {"The key differs from the one in ~/.ssh/known_hosts: someone may be intercepting the "
         "connection",
         "The server operating system was reinstalled or sshd regenerated host keys",
         "If the change is expected, remove the old entry with ssh-keygen -R"},
        std::string(details),
        false,
    };
}

// Login has already succeeded here, so the causes point at the remote shell and its tools rather
// than at credentials or the network.
SshDiagnosticError SshDiagnosticError::probe_failed(std::string_view host,
                                                    std::string_view details) {
    return {
        "System Detection Failed",
        cat({"Logged in to ", host, ", but the system information could not be read."}),
        {"The account's login shell may not run commands (nologin, false, a restricted shell)",
         "The server may lack standard tools such as uname, cat or df",
         "A profile script may end non-interactive sessions or fail in them"},
        std::string(details),
        true,
    };
}

// Host comes before user here, while auth_failed() starts with the user. The parameters are all
// string views, so swapped arguments compile without complaint and only garble the message.
SshDiagnosticError SshDiagnosticError::commands_not_run(std::string_view host,
                                                        std::string_view user,
                                                        std::string_view details) {
    return {
        "Commands Could Not Run",
        cat({"Logged in to ", host, " as `", user,
             "`, but the account could not run the console's commands."}),
        {"A ForceCommand in sshd_config or a command= option in authorized_keys may run another "
         "program for this account",
         "The server needs sh and base64 (from coreutils or BusyBox) on the PATH of "
         "non-interactive sessions",
         "The account's start-up files may start another shell or program (for example exec in "
         "~/.bashrc)"},
        std::string(details),
        true,
    };
}

// Kept apart from auth_failed() because checking for typos would not help: the password has to be
// changed on the server first. Retrying is still allowed, since the last cause asks the user to
// enter the new password and test again.
SshDiagnosticError SshDiagnosticError::password_expired(std::string_view user,
                                                        std::string_view details) {
    return {
        "Password Expired",
        cat({"The password of user `", user, "` has expired and must be changed on the server."}),
        {"The password passed its maximum age, or an administrator asked for a new one (chage -d "
         "0)",
         "Log in to the server in a terminal and set a new password when asked",
         "Then enter the new password here and run the test again"},
        std::string(details),
        true,
    };
}

// Appends to out and leaves what it already holds. Names go through the object writer and values
// straight into the same string, so each key() must be followed by exactly one value before the
// next key(). The key names are what readers of the JSON look up, so renaming one changes the
// format.
void SshDiagnosticError::serialize(std::string& out) const {
    json::ObjectWriter o(out);
    o.key("title");
    json::write_string(out, title);
    o.key("message");
    json::write_string(out, message);
    o.key("likely_causes");
    // The causes are a list, so they go through write_value() and not write_string() like the text
    // fields; their order is kept as the factory gave it.
    json::write_value(out, likely_causes);
    o.key("technical_details");
    json::write_string(out, technical_details);
    o.key("can_retry");
    json::write_bool(out, can_retry);
    // Must come after the last value, as anything written to out later would fall outside the
    // object.
    o.end();
}

}  // namespace vc
