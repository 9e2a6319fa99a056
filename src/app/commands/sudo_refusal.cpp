#include "app/commands/sudo_refusal.hpp"

#include "app/commands/columns.hpp"
#include "util/unicode_space.hpp"

namespace vc::commands {

namespace {

// "sudo: a terminal is required to read the password; …", "sudo: a password is required",
// older sudo's "sudo: no tty present and no askpass program specified", and the prompt.
bool is_password_line(std::string_view line) {
    if (line.starts_with("[sudo] password for ")) return true;
    if (!line.starts_with("sudo: ")) return false;
    return line.find("password is required") != std::string_view::npos ||
           line.find("terminal is required to read the password") != std::string_view::npos ||
           line.find("no tty present and no askpass program") != std::string_view::npos;
}

// The words of a refusal for want of rights: systemctl's ("Access denied", "Interactive
// authentication required"), the system's (EPERM, EACCES), the tools' own.
bool wants_rights(std::string_view text) {
    for (std::string_view phrase : {"Access denied", "authentication required", "not permitted",
                                    "Permission denied", "be root", "must be superuser"}) {
        if (text.find(phrase) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

bool sudo_asked_for_password(std::string_view text) {
    for (std::string_view line : split_lines(text)) {
        if (is_password_line(trim_unicode_space(line))) return true;
    }
    return false;
}

std::optional<std::string> sudo_password_reason(std::string_view text, std::string_view user) {
    if (!sudo_asked_for_password(text)) return std::nullopt;
    std::string rest;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t n = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(0, n);
        if (!is_password_line(trim_unicode_space(line))) rest.append(line);
        text.remove_prefix(n);
    }
    // What failed without sudo for another reason than rights (no such unit or process) is the
    // whole answer: root would not have fared better, and sudo's refusal is no news.
    const std::string_view said = trim_unicode_space(rest);
    if (!said.empty() && !wants_rights(said)) return rest;
    std::string out(said);
    if (!out.empty()) out.push_back('\n');
    out += "As root this needs password-less sudo for " + std::string(user) +
           ": sudo asks this account for a password, which the console cannot give.";
    return out;
}

}  // namespace vc::commands
