// Why a source could not be read, and sudo's refusal for want of a password, from the output
// that the real tools print (recorded on Debian 12 as a user other than root).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/commands/log_reasons.hpp"
#include "app/commands/sudo_refusal.hpp"
#include "support/fixtures.hpp"

using vc::commands::dmesg_failure;
using vc::commands::journal_failure;
using vc::commands::log_file_failure;
using vc::commands::sudo_password_reason;
using vc::testing::read_fixture;

namespace {

// The raw line opens with "tail: " and ends in a newline. The reasons expected below have neither:
// they start with a capital and end in a full stop, so "tail: cannot open 'X' ...\n" is expected
// as "Cannot open 'X' ... .".
constexpr const char* kGnuTailMissing =
    "tail: cannot open '/var/log/syslog' for reading: No such file or directory\n";
// BusyBox's tail adds a line of its own after the reason.
constexpr const char* kBusyboxTailMissing =
    "tail: can't open '/var/log/syslog': No such file or directory\ntail: no files\n";
// Appended to tail's own complaint in the cases below, because both tools write to the same error
// stream. The reason then has to be put together from both lines.
constexpr const char* kNoJournal = "No journal files were found.\n";

// The verdict comes from the output, the error text and whether the command had the journal to
// fall back on. No exit code is passed in, so an empty file and a missing one differ by the error
// text alone.
TEST(LogFileFailure, ReasonOnlyWhenTheFileCouldNotBeRead) {
    struct Case {
        const char* what;
        std::string out, err;
        // True when the command turns to the journal if tail fails. It decides how "-- No entries
        // --" is read: as the journal's answer when true, as a line of the file itself when false.
        bool falls_back;
        // std::nullopt means that the read counts as done, even when it gave no lines.
        std::optional<std::string> reason;
    };
    // Two rows differ in one line. With tail's error and "-- No entries --" the journal did
    // answer, so there is no failure. Add "No journal files were found." to the same input and
    // both sources are gone, so the reason names both, joined by "; the journal to fall back on:
    // ". BusyBox's extra "tail: no files" is left out of the reason, while "tail: not found" keeps
    // its prefix, since the words would mean little without it.
    const Case cases[] = {
        {"read, with entries", "Dec 16 a\n", "", true, std::nullopt},
        {"read, empty file", "", "", true, std::nullopt},
        {"a file holding the journal's words is read", "-- No entries --\n", "", false,
         std::nullopt},
        {"missing, no fallback", "", kGnuTailMissing, false,
         "Cannot open '/var/log/syslog' for reading: No such file or directory."},
        {"unreadable, no fallback", "",
         "tail: cannot open '/var/log/nginx/error.log' for reading: Permission denied\n", false,
         "Cannot open '/var/log/nginx/error.log' for reading: Permission denied."},
        {"missing, the journal has entries", "Dec 16 b\n", kGnuTailMissing, true, std::nullopt},
        {"missing, the journal is there and empty", "-- No entries --\n", kGnuTailMissing, true,
         std::nullopt},
        {"missing, no journal", "-- No entries --\n", std::string(kGnuTailMissing) + kNoJournal,
         true,
         "Cannot open '/var/log/syslog' for reading: No such file or directory; the journal to "
         "fall back on: No journal files were found."},
        {"BusyBox tail, no journal", "-- No entries --\n",
         std::string(kBusyboxTailMissing) + kNoJournal, true,
         "Can't open '/var/log/syslog': No such file or directory; the journal to fall back on: "
         "No journal files were found."},
        {"no tail", "", "tail: not found\n", false, "tail: not found."},
        {"no journalctl", "", std::string(kGnuTailMissing) + "journalctl: command not found\n",
         true,
         "Cannot open '/var/log/syslog' for reading: No such file or directory; the journal to "
         "fall back on: journalctl: command not found."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(log_file_failure(c.out, c.err, c.falls_back), c.reason) << c.what;
    }
}

// A failure takes two things together: no output and some error text. The last two checks each
// take one of them away and expect no reason.
TEST(JournalFailure, OnlyAJournalThatPrintedNothingAndSaidWhy) {
    // journalctl 252 for an account outside the groups adm and systemd-journal, no journal of
    // its own.
    EXPECT_EQ(
        journal_failure("", "No journal files were opened due to insufficient permissions.\n"),
        "Cannot read the journal: No journal files were opened due to insufficient "
        "permissions.");
    // An empty journal is a normal answer, so silence on both streams must not turn into an error.
    EXPECT_EQ(journal_failure("", ""), std::nullopt);
    // The hint on standard error comes with an entry on standard output. What could be read is
    // worth showing, so the hint does not count as a failure.
    EXPECT_EQ(journal_failure("{\"MESSAGE\":\"x\"}\n",
                              "Hint: You are currently not seeing "
                              "messages from other users and the system.\n"),
              std::nullopt);
}

TEST(DmesgFailure, RecordedRefusals) {
    // It ends the sentence itself, so the system's "Operation not permitted" stands before it
    // without a full stop. The "dmesg: not found" case has no such addition and ends in its own
    // full stop.
    const std::string because =
        " (this server lets only root and accounts with CAP_SYSLOG read it: "
        "kernel.dmesg_restrict=1).";
    // The two recorded tools word the refusal differently, one as "read kernel buffer failed", the
    // other as "klogctl". Both must get the same explanation, so it cannot hang on the words
    // before "Operation not permitted".
    EXPECT_EQ(
        dmesg_failure("", read_fixture("remote/dmesg-restricted.stderr.txt")),
        "Cannot read the kernel log: read kernel buffer failed: Operation not permitted" + because);
    EXPECT_EQ(dmesg_failure("", read_fixture("remote/busybox-dmesg-restricted.stderr.txt")),
              "Cannot read the kernel log: klogctl: Operation not permitted" + because);
    // Another refusal names no setting; a read ring buffer, even an empty one, is no failure.
    EXPECT_EQ(dmesg_failure("", "dmesg: not found\n"),
              "Cannot read the kernel log: dmesg: not found.");
    EXPECT_EQ(dmesg_failure("[    0.000000] Linux version 6.1.0\n", ""), std::nullopt);
    EXPECT_EQ(dmesg_failure("", ""), std::nullopt);
}

// sudo 1.9.13 without a terminal, as the account's first and only sudo attempt prints it.
constexpr const char* kSudoNeedsPassword =
    "sudo: a terminal is required to read the password; either use the -S option to read from "
    "standard input or configure an askpass helper\nsudo: a password is required\n";

// Three outcomes are told apart: std::nullopt when sudo did not ask for a password, the remaining
// text plus the hint when that text is also about missing rights, and the remaining text alone
// when the command failed for another reason.
TEST(SudoPasswordReason, SaidOnceInsteadOfSudosLines) {
    // The account name "ops" is the second argument of the call below. The hint has no newline at
    // its end, whereas the lines kept in front of it keep theirs.
    const std::string hint =
        "As root this needs password-less sudo for ops: sudo asks this account for a password, "
        "which the console cannot give.";
    // Two attempts leave four sudo lines in the text. The hint must still appear once.
    const std::string twice = std::string(kSudoNeedsPassword) + kSudoNeedsPassword;
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> reason;
    };
    // Take the first row: the two sudo lines go, "kill: (1) - Operation not permitted" stays, and
    // the hint follows because a password would have helped. With "No such process" left over,
    // root rights would change nothing, so no hint is added. "sudo: systemctl: command not found"
    // also starts with "sudo:" but is no password refusal, so the prefix alone must not decide.
    const Case cases[] = {
        {"kill without rights, then sudo",
         "kill: (1) - Operation not permitted\n" + std::string(kSudoNeedsPassword),
         "kill: (1) - Operation not permitted\n" + hint},
        {"two sudo attempts and the plain one",
         twice + "Call to Reboot failed: Interactive "
                 "authentication required.\n",
         "Call to Reboot failed: Interactive authentication required.\n" + hint},
        {"sudo alone", twice, hint},
        {"an older sudo", "sudo: no tty present and no askpass program specified\n", hint},
        // What failed for another reason stays the answer, without sudo's noise.
        {"no such process", "kill: (99999) - No such process\n" + std::string(kSudoNeedsPassword),
         "kill: (99999) - No such process\n"},
        {"sudo said something else", "sudo: systemctl: command not found\n", std::nullopt},
        {"no sudo at all", "Operation not permitted\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sudo_password_reason(c.text, "ops"), c.reason) << c.what;
    }
}

}  // namespace
