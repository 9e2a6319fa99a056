#pragma once
// Recognises a few well-known destructive command lines before they are sent to a terminal, so
// the page can ask for confirmation. Works on the text alone.
#include <optional>
#include <string>
#include <string_view>

namespace vc {

struct CommandSafetyCheck {
    bool is_destructive = false;
    std::optional<std::string> pattern;      // the matched rule's pattern
    std::optional<std::string> explanation;  // the matched rule's explanation

    void serialize(std::string& out) const;
    bool operator==(const CommandSafetyCheck&) const = default;
};

struct TerminalSafetyChecker {
    static CommandSafetyCheck check_command(std::string_view command);
};

}  // namespace vc
