/*
 * Decides from a finished command's exit code and standard error whether the remote server runs
 * without systemd.
 */
#include "app/commands/systemd_absence.hpp"

namespace vc::commands {

namespace {
// What the remote shell answers for a command it cannot find.
constexpr int kCommandNotFound = 127;
// Must stay equal to the text echoed by kJournalWithoutSystemdCheck. systemctl's own "has not been
// booted with systemd" does not contain it.
constexpr std::string_view kNotBootedWithSystemd = "not booted with systemd";

bool says(std::string_view text, std::string_view phrase) {
    return text.find(phrase) != std::string_view::npos;
}
}  // namespace

// Saves the listing's exit status before the test overwrites it; the closing subshell exits with
// it again.
const std::string_view kJournalWithoutSystemdCheck =
    "__vc_s=$?; [ -d /run/systemd/system ] || echo 'not booted with systemd' >&2; "
    "(exit \"$__vc_s\")";

bool systemctl_found_no_systemd(const SshExecResult& r) {
    if (r.exit_code == 0) return false;
    return r.exit_code == kCommandNotFound || says(r.stderr, "has not been booted with systemd") ||
           says(r.stderr, "Failed to connect to bus");
}

bool journal_without_systemd(const SshExecResult& r) {
    return r.exit_code == kCommandNotFound || says(r.stderr, kNotBootedWithSystemd);
}

bool unit_journal_without_systemd(const SshExecResult& r) {
    return r.exit_code == kCommandNotFound ||
           (says(r.stderr, kNotBootedWithSystemd) && says(r.stderr, "No journal files were found"));
}

}  // namespace vc::commands
