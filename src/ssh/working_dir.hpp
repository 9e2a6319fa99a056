#pragma once
// The working directory of a remote command: the wrapper's step that enters it, and how the
// caller learns that it could not be entered. Such a command never runs, so its failure is the
// directory's reason, not a result whose standard error holds cd's complaint.
#include <optional>
#include <string>
#include <string_view>

namespace vc {

// The default "~" cannot be quoted into a working tilde, so it fails and falls back to the home
// directory; any other directory must be entered or nothing runs: the step prints
// kCannotEnterMarker and the reason on standard output and ends the script with status 1.
// "~/..." lies in the home directory as it does for a shell; "-" is the directory of that name,
// which cd would take for the previous directory even after "--".
std::string enter_directory_step(std::string_view working_dir, std::string_view default_dir);

inline constexpr std::string_view kCannotEnterMarker = "___VC_CWD_FAILED___:";

// "Cannot enter the working directory {dir}: {reason}" when the step above refused, judged by
// the script's standard output; nothing otherwise.
std::optional<std::string> cannot_enter_failure(std::string_view out, std::string_view dir);

}  // namespace vc
