#include "ssh/working_dir.hpp"

#include "ssh/quote.hpp"
#include "util/unicode_space.hpp"

namespace vc {

std::string enter_directory_step(std::string_view w, std::string_view default_dir) {
    if (w == default_dir) return "cd " + shell_quote(w) + " 2>/dev/null || cd";
    std::string target;
    if (w.starts_with("~/")) {
        target = "\"$HOME\"/" + shell_quote(w.substr(2));
    } else if (w == "-") {
        target = "./-";
    } else {
        target = shell_quote(w);
    }
    // cd's own words differ by shell and carry its lead-in ("bash: line 1: cd: …"); the reason
    // is the system's, asked of the path itself.
    return "cd -- " + target + " 2>/dev/null || { if [ ! -e " + target +
           " ]; then __vc_r='No such file or directory'; elif [ ! -d " + target +
           " ]; then __vc_r='Not a directory'; else __vc_r='Permission denied'; fi; printf "
           "'%s%s' " +
           shell_quote(kCannotEnterMarker) + " \"$__vc_r\"; exit 1; }";
}

std::optional<std::string> cannot_enter_failure(std::string_view out, std::string_view dir) {
    if (!out.starts_with(kCannotEnterMarker)) return std::nullopt;
    const std::string_view reason = trim_unicode_space(out.substr(kCannotEnterMarker.size()));
    return "Cannot enter the working directory " + std::string(dir) + ": " + std::string(reason);
}

}  // namespace vc
