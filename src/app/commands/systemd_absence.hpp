#pragma once
// How a server without systemd (PID 1 another init, as in many containers, or no systemd at
// all, as on Alpine) shows in what systemctl and journalctl answer, and the one line the
// services list and the journal say then instead of an empty list.
#include <string_view>

#include "ssh/exec.hpp"

namespace vc::commands {

inline constexpr std::string_view kNoSystemdServices =
    "This server does not run systemd, so it has no systemd services to list.";
inline constexpr std::string_view kNoSystemdJournal =
    "This server does not run systemd, so it has no journal to read.";

// systemctl could not reach a service manager ("System has not been booted with systemd as
// init system (PID 1). Can't operate.", "Failed to connect to bus: …"), or there is none.
bool systemctl_found_no_systemd(const SshExecResult& r);

// Runs after a journal listing. Without any journal journalctl exits 0 as for a journal with no
// entries, printing nothing in the JSON form and "-- No entries --" for a unit, so the server
// itself is asked whether systemd runs, the way systemd's own tools ask (/run/systemd/system
// exists from its start on). It tells on standard error.
extern const std::string_view kJournalWithoutSystemdCheck;

// The check above told that systemd does not run, or there is no journalctl at all.
bool journal_without_systemd(const SshExecResult& r);

// The same for a unit's journal, whose journalctl keeps its standard error: the journal must
// agree that there is nothing ("No journal files were found."), or there is no journalctl. A
// journal left from an earlier boot with systemd still answers for its units.
bool unit_journal_without_systemd(const SshExecResult& r);

}  // namespace vc::commands
