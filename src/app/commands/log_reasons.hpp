#pragma once
// Why a log source that printed nothing could not be read, as one line; nothing when it was
// read and simply holds no entries. An empty list must mean the latter only.
#include <optional>
#include <string>
#include <string_view>

namespace vc::commands {

// A tool's error output as one line: its lines trimmed and joined with a blank.
std::string one_line(std::string_view text);

// A log file read with `tail` (its error output kept), and with `falls_back_to_journal` the
// journal read in its place when tail failed (journalctl in text form, error output kept).
// `out` is the standard output, `err` the error output without the shell's lead-ins. The file
// read is a failure only when tail said why; the journal's own "-- No entries --" is no entry.
// A journal that was read and holds nothing is an empty list; one that could not be read (no
// journal files, no journalctl) adds its words to the file's.
std::optional<std::string> log_file_failure(std::string_view out, std::string_view err,
                                            bool falls_back_to_journal);

// What the journal fallback prints when it has nothing: not an entry.
bool is_journal_no_entries(std::string_view out);
// tail said that it could not read the file (`err` as for log_file_failure).
bool tail_failed(std::string_view err);

// The journal read with journalctl (JSON form, error output kept) where systemd runs: one that
// printed nothing and said why (no rights to the system's journal, say).
std::optional<std::string> journal_failure(std::string_view out, std::string_view err);

// The kernel ring buffer read with dmesg (the last form's error output kept): refused to an
// account without the right to read it where kernel.dmesg_restrict is set.
std::optional<std::string> dmesg_failure(std::string_view out, std::string_view err);

}  // namespace vc::commands
