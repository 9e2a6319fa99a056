#pragma once
// A test hook, off unless VC_SELF_CHECK is set in the environment: the page runs a short
// self-check through the real bridge (ping, optional timed pings, policy violations, first
// paint) and reports it once; the report is printed on standard output as one line
// "VC_SELF_CHECK {json}". VC_SELF_CHECK_PINGS=N adds N timed pings; VC_SELF_CHECK_SETTLE=1 waits
// for the app's splash to end and a screen to show, and reports that screen's heading, its cards
// and the page background, with every card's status label counted ("card_statuses", the
// dashboard scrolled through);
// VC_SELF_CHECK_ONLINE=N settles and then waits (a minute at most) for N cards to show
// "Connected" before that count; VC_SELF_CHECK_EXIT=1 closes the window after the report;
// VC_SELF_CHECK_SERVERS=[records] saves those servers through the bridge first. A message window
// of the start is reported as one line "VC_SELF_CHECK_DIALOG {json}" before it is shown.
// VC_SELF_CHECK_TERMINAL={json} checks the terminal instead: the page saves the given server (and
// its password), opens its terminal the way a user does, waits for the shell's prompt and, when
// the json names a command and a marker line, types the command and times it until the marker is
// drawn ("command_seconds"), and with "alone":true then feeds xterm alone the events the command
// printed, over the pane, and times that too ("alone_seconds"); with "warm":true the command runs
// once before, timed as "cold_seconds"; "theme" ("light", "dark", "system") is saved in the
// settings first. With
// "floods":{"count":N,"bytes":B} it also opens N more terminal sessions through the bridge at once,
// each running `yes | head -c B` and an end line, and reports per tab how many "y" lines reached
// its listener ("floods") and how long it took ("flood_seconds"); with "hold":true the listener
// holds the first tab until every other tab has ended and reports whether they did meanwhile
// ("others_ended_while_held").
#include <memory>
#include <string>

#include "app/app_state.hpp"
#include "shell/page_bridge.hpp"
#include "shell/shell.hpp"

namespace vc {

class SelfCheck {
public:
    static SelfCheck from_environment();

    bool enabled() const { return enabled_; }
    void configure(shell::ShellConfig& config) const;
    // `events` is the app's event sink, set once the bridge exists; the check sends one
    // terminal event through it to the page's listener.
    shell::CommandHandler wrap(shell::CommandHandler inner, shell::Shell& shell,
                               std::shared_ptr<EventSink> events) const;

    // A message window of the start (a store kept aside, a failure it cannot start past):
    // printed as one line "VC_SELF_CHECK_DIALOG {json}" before it is shown, when enabled.
    void report_dialog(bool fatal, const std::string& title, const std::string& text,
                       const std::string& detail) const;

    // The page script of the check (public for the loopback bridge's page).
    std::string script() const;

private:
    bool enabled_ = false;
    unsigned pings_ = 0;
    bool exit_after_ = false;
    bool settle_ = false;
    unsigned online_ = 0;  // cards shown "Connected" that the settled check waits for
    std::string terminal_;  // the terminal check's json, validated; empty for the usual check
    std::string servers_ = "[]";  // records the usual check saves first, a JSON array
};

}  // namespace vc
