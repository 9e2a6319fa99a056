#include "app/commands/log_reasons.hpp"

#include <vector>

#include "app/commands/columns.hpp"
#include "util/unicode_space.hpp"

namespace vc::commands {

namespace {

std::vector<std::string_view> said_lines(std::string_view err) {
    std::vector<std::string_view> lines;
    for (std::string_view line : split_lines(err)) {
        line = trim_unicode_space(line);
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// A tool's message without its name (as the start of a sentence, when asked); the shell's word
// that the tool is missing keeps the name it is about.
std::string without_tool_name(std::string_view line, std::string_view tool, bool capital) {
    std::string text(line.substr(tool.size()));
    if (text == "not found" || text == "command not found") return std::string(line);
    if (capital && !text.empty() && text[0] >= 'a' && text[0] <= 'z') {
        text[0] = static_cast<char>(text[0] - 32);
    }
    return text;
}

constexpr std::string_view kTail = "tail: ";

std::string ending_with_stop(std::string text) {
    if (!text.empty() && text.back() != '.') text.push_back('.');
    return text;
}

}  // namespace

std::string one_line(std::string_view text) {
    std::string out;
    for (std::string_view line : said_lines(text)) {
        if (!out.empty()) out.push_back(' ');
        out.append(line);
    }
    return out;
}

bool is_journal_no_entries(std::string_view out) {
    return trim_unicode_space(out) == "-- No entries --";
}

bool tail_failed(std::string_view err) {
    for (std::string_view line : said_lines(err)) {
        if (line.starts_with(kTail)) return true;
    }
    return false;
}

std::optional<std::string> log_file_failure(std::string_view out, std::string_view err,
                                            bool falls_back_to_journal) {
    const std::string_view printed = trim_unicode_space(out);
    if (!printed.empty() && !(falls_back_to_journal && is_journal_no_entries(printed))) {
        return std::nullopt;
    }
    std::optional<std::string> file_reason;
    std::string journal_said;
    for (std::string_view line : said_lines(err)) {
        if (line.starts_with(kTail)) {
            // BusyBox's tail adds "tail: no files" after the reason.
            if (!file_reason) file_reason = without_tool_name(line, kTail, true);
        } else {
            journal_said.append(line).push_back('\n');
        }
    }
    const std::string journal_words = one_line(journal_said);
    // tail read the file, which is empty (anything else on standard error is not about it).
    if (!file_reason) return std::nullopt;
    if (!falls_back_to_journal) return ending_with_stop(std::move(*file_reason));
    // The journal answered, with no entries: the source is read and empty.
    if (journal_words.empty()) return std::nullopt;
    return *file_reason + "; the journal to fall back on: " + ending_with_stop(journal_words);
}

std::optional<std::string> journal_failure(std::string_view out, std::string_view err) {
    if (!trim_unicode_space(out).empty()) return std::nullopt;
    std::string why = one_line(err);
    if (why.empty()) return std::nullopt;
    return "Cannot read the journal: " + why;
}

std::optional<std::string> dmesg_failure(std::string_view out, std::string_view err) {
    constexpr std::string_view kDmesg = "dmesg: ";
    if (!trim_unicode_space(out).empty()) return std::nullopt;
    const auto lines = said_lines(err);
    if (lines.empty()) return std::nullopt;
    // The last form tried speaks last.
    const std::string_view last = lines.back();
    const std::string reason =
        last.starts_with(kDmesg) ? without_tool_name(last, kDmesg, false) : std::string(last);
    std::string text = "Cannot read the kernel log: " + reason;
    if (reason.find("Operation not permitted") != std::string::npos) {
        text +=
            " (this server lets only root and accounts with CAP_SYSLOG read it: "
            "kernel.dmesg_restrict=1)";
    }
    return ending_with_stop(std::move(text));
}

}  // namespace vc::commands
