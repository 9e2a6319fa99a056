#pragma once
// Start-up: the application run function, the setup hook that builds the shared state, and
// the callback for a later launch of the program.
#include <filesystem>
#include <memory>
#include <string>

#include "app/app_state.hpp"
#include "shell/shell.hpp"

namespace vc {

inline constexpr const char* kAppIdentifier = "com.tamsolv.desktop";

// $XDG_CONFIG_HOME (else ~/.config) joined with the identifier; ".tamsolv" when neither
// can be resolved.
std::filesystem::path app_data_dir();

// Prepares the data directory, opens both connections to data.db, creates the terminal
// session manager. Every failure ends the process with its fixed message on standard error.
// Terminal output goes through `terminal_sink` in the lane of its tab, each tab's readers waiting
// on `terminal_room` for their own lane; without a lane sink it goes through `emit_event`.
std::shared_ptr<AppState> init_app_state(Runtime& runtime, EventSink emit_event,
                                         LaneEventSink terminal_sink = {},
                                         EventRoom terminal_room = {});

// Shows the window, brings it out of the minimised state and focuses it.
void on_second_instance(shell::Shell& shell);

// Configures the shell, settles single-instance, runs the event loop; the exit status.
int run();

}  // namespace vc
