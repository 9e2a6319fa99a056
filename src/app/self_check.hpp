#pragma once
// A test hook, off unless VC_SELF_CHECK is set in the environment: the page runs a short
// self-check through the real bridge (ping, optional timed pings, policy violations, first
// paint) and reports it once; the report is printed on standard output as one line
// "VC_SELF_CHECK {json}". VC_SELF_CHECK_PINGS=N adds N timed pings; VC_SELF_CHECK_SETTLE=1 waits
// for the app's splash to end and a screen to show, and reports that screen's heading, its cards
// and the page background; VC_SELF_CHECK_EXIT=1 closes the window after the report.
#include <memory>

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

    // The page script of the check (public for the loopback bridge's page).
    std::string script() const;

private:
    bool enabled_ = false;
    unsigned pings_ = 0;
    bool exit_after_ = false;
    bool settle_ = false;
};

}  // namespace vc
