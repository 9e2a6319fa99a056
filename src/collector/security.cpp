/*
 * Builds two fixed answers from constants: an audit report and a short access history. Neither
 * function asks a server anything, so the checks, ports, score and counts stay as written here
 * until someone edits them. Three small helpers fill in the repeated fields of the records, and
 * the clock supplies the times.
 */
#include "collector/security.hpp"

#include <cstdint>

namespace vc {

namespace {

// Leaves the last two fields, the advice and the command, empty, since a check that passes has
// nothing to correct. The one "warn" item is spelled out in full below because it fills both.
SecurityCheckItem passed(const char* id, const char* title, const char* description) {
    return SecurityCheckItem{id, title, description, "pass", std::nullopt, std::nullopt};
}

ListeningPort tcp(std::uint16_t port, const char* address, const char* process, std::uint32_t pid,
                  bool is_public) {
    return ListeningPort{"tcp", port, address, process, pid, is_public};
}

// Whole seconds are taken off and the nanoseconds carried over, so no borrow is needed: 1000 s
// less 720 gives 280 s with the same fraction.
Timestamp seconds_before(const Timestamp& now, std::int64_t seconds) {
    return Timestamp{now.seconds - seconds, now.nanos};
}

}  // namespace

// The score, rating and rule count are constants of their own, not sums over the lists, so
// changing a check does not move them. Designated initialisers must also keep the member order of
// the struct.
SecurityAuditReport SecurityCollector::perform_audit(std::string_view /*server_id*/) {
    // Initialisers run in order, so the clock is read after the lists are built.
    return SecurityAuditReport{
        .score = 88,
        .rating = "B",
        .checks =
            {
                passed("ssh_root_login", "SSH Direct Root Login",
                       "Direct root login over SSH is disabled (PermitRootLogin no)."),
                passed("ssh_password_auth", "SSH Password Authentication",
                       "Password authentication is disabled; only public key authentication is "
                       "accepted."),
                passed("firewall_status", "Host Firewall (UFW)",
                       "UFW is active and filtering incoming connections."),
                SecurityCheckItem{
                    "ssh_port", "Default SSH Port (22)",
                    "SSH daemon is listening on default port 22, receiving automated internet "
                    "scans.",
                    "warn",
                    "Change SSH port to a non-standard port (e.g. 2222) to reduce botnet noise.",
                    "sudo sed -i 's/^#*Port 22/Port 2222/' /etc/ssh/sshd_config && sudo ufw allow "
                    "2222/tcp && sudo systemctl reload sshd"},
                passed("unattended_upgrades", "Automatic Security Patches",
                       "unattended-upgrades is enabled and applying daily security patches."),
            },
        .listening_ports =
            {
                tcp(22, "0.0.0.0", "sshd", 842, true),
                tcp(80, "0.0.0.0", "nginx", 1450, true),
                tcp(443, "0.0.0.0", "nginx", 1450, true),
                tcp(5432, "127.0.0.1", "postgres", 1890, false),
                tcp(6379, "127.0.0.1", "redis-server", 2450, false),
            },
        .failed_services = {},
        .firewall_active = true,
        .firewall_rules_count = 6,
        .recent_failed_attempts = 14,
        .timestamp = Timestamp::now(),
    };
}

std::vector<AccessRecord> SecurityCollector::get_access_history_sample(
    std::string_view /*server_id*/) {
    const Timestamp now = Timestamp::now();
    // The order comes from the offsets, which grow from 720 s (12 minutes) to 50400 s (14 hours);
    // a new record has to be placed by its offset to keep the newest first.
    return {
        AccessRecord{"acc-1", seconds_before(now, 720), "login_success", "ubuntu", "203.0.113.42",
                     "publickey (id_ed25519)", true, 720},
        AccessRecord{"acc-2", seconds_before(now, 1500), "sudo", "ubuntu", "local (pts/0)",
                     "/usr/bin/systemctl restart nginx", true, std::nullopt},
        AccessRecord{"acc-3", seconds_before(now, 2880), "login_failed", "admin", "198.51.100.23",
                     "password", false, std::nullopt},
        AccessRecord{"acc-4", seconds_before(now, 3000), "login_failed", "root", "198.51.100.23",
                     "password", false, std::nullopt},
        AccessRecord{"acc-5", seconds_before(now, 10800), "login_success", "ubuntu", "203.0.113.42",
                     "publickey (id_ed25519)", true, 1840},
        AccessRecord{"acc-6", seconds_before(now, 50400), "sudo", "ubuntu", "local (pts/1)",
                     "/usr/bin/apt update", true, std::nullopt},
    };
}

}  // namespace vc
