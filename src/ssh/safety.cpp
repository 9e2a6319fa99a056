/*
 * Judges one command line by its text alone and can write the verdict out as JSON. The command is
 * trimmed, then run through a chain of rules that each return at once, so a line that fits two
 * rules gets the explanation of the earlier one. When no rule fits, a default verdict goes back,
 * not destructive and with neither text set. Nothing is kept between calls.
 */
#include "ssh/safety.hpp"

#include <array>

#include "protocol/json_writer.hpp"
#include "util/unicode_space.hpp"

namespace vc {

void CommandSafetyCheck::serialize(std::string& out) const {
    json::ObjectWriter o(out);
    o.key("is_destructive");
    json::write_value(out, is_destructive);
    o.key("pattern");
    json::write_value(out, pattern);
    o.key("explanation");
    json::write_value(out, explanation);
    o.end();
}

namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
    for (std::string_view p : parts) {
        if (contains(text, p)) return true;
    }
    return false;
}

// Copies both texts into strings the result owns. The power rule depends on this: its pattern is a
// view into the caller's command.
CommandSafetyCheck destructive(std::string_view pattern, std::string_view explanation) {
    return CommandSafetyCheck{true, std::string(pattern), std::string(explanation)};
}

// Looked for anywhere in a text that begins with `rm `, so `rm -rf /var/x` matches through `-rf /`
// just as `rm -rf /` does.
constexpr std::array<std::string_view, 4> kRmTargets = {"-rf /", "-fr /", "-rf ~", "-rf /*"};
constexpr std::array<std::string_view, 6> kPowerCommands = {"reboot", "init 0",   "init 6",
                                                            "halt",   "shutdown", "poweroff"};
constexpr std::array<std::string_view, 2> kChmodTargets = {"-R 777 /", "777 -R /"};

}  // namespace

CommandSafetyCheck TerminalSafetyChecker::check_command(std::string_view command) {
    // Plain prefix, equality and substring tests, in a fixed order: the first match decides.
    const std::string_view text = trim_unicode_space(command);

    if (text.starts_with("rm ") && contains_any(text, kRmTargets)) {
        return destructive(
            "rm -rf /",
            "This command will recursively delete root filesystem or home directory files.");
    }
    if (text.starts_with("mkfs")) {
        return destructive(
            "mkfs",
            "This command formats a disk partition and will permanently erase existing data.");
    }
    // Both tests must hold: `dd if=a.img of=b.img` writes an ordinary file and passes, `dd
    // if=a.img of=/dev/sda` does not.
    if (text.starts_with("dd ") && contains(text, "of=/dev/")) {
        return destructive("dd of=/dev/*",
                           "This command writes directly to a raw disk device and can destroy "
                           "the partition table or filesystem.");
    }
    // `shutdown` followed by arguments counts, as in `shutdown -h now`. The words in the list must
    // equal the whole trimmed text, so `cat reboot` is not taken for a power command.
    bool power = text.starts_with("shutdown ");
    for (std::string_view p : kPowerCommands) power = power || text == p;
    if (power) {
        return destructive(text,
                           "This command will immediately shut down or reboot the remote server.");
    }
    if (contains(text, ":(){ :|:& };:")) {
        return destructive(
            "fork bomb",
            "This command spawns infinite background processes to freeze the operating system.");
    }
    if (text.starts_with("chmod ") && contains_any(text, kChmodTargets)) {
        return destructive("chmod -R 777 /",
                           "This command makes all files on the system globally writable, "
                           "severely compromising system security.");
    }
    return CommandSafetyCheck{};
}

}  // namespace vc
