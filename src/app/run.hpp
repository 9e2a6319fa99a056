#pragma once
// Start-up: the application run function, the setup hook that builds the shared state, and
// the callback for a later launch of the program.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/app_state.hpp"
#include "shell/shell.hpp"

namespace vc {

inline constexpr const char* kAppIdentifier = "com.tamsolv.desktop";

// $XDG_CONFIG_HOME (else ~/.config) joined with the identifier; ".tamsolv" when neither
// can be resolved.
std::filesystem::path app_data_dir();

// What the start has to tell the user in a window: a failure it cannot start past (the
// process then ends with status 101), or a notice it starts past (a store kept aside).
struct StartupMessage {
    bool fatal = false;
    std::string title;   // the window's title
    std::string text;    // the message itself
    std::string detail;  // the reason and the file it is about
};
// Shows the message; a fatal one returns once the user has closed it.
using StartupReporter = std::function<void(const StartupMessage&)>;

// Prepares the data directory, removes the vault's stale temporary files, keeps a vault file
// that cannot be decoded aside, opens both connections to data.db (a store or journal that
// cannot be used, or a database of another program, moved aside first), creates the terminal
// session manager. What was kept aside is told in one notice. Every failure ends the process
// with its fixed message on standard error, shown through `report` as well.
// Terminal output goes through `terminal_sink` in the lane of its tab, each tab's readers waiting
// on `terminal_room` for their own lane; without a lane sink it goes through `emit_event`.
std::shared_ptr<AppState> init_app_state(Runtime& runtime, EventSink emit_event,
                                         LaneEventSink terminal_sink = {},
                                         EventRoom terminal_room = {},
                                         StartupReporter report = {});

// The orderly end of the stores: the host key connection closed, then the main one, which
// moves everything into data.db, so that the file alone holds it. Commands still running
// afterwards get the stores' closed error.
void close_app_state(const AppState& state);

// Shows the window, brings it out of the minimised state and focuses it.
void on_second_instance(shell::Shell& shell);

// Configures the shell, settles single-instance, runs the event loop; the exit status.
int run();

}  // namespace vc
