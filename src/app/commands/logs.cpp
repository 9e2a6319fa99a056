/*
 * Fetches the latest lines of one log source from a server over SSH and answers them as LogItem
 * records. get_logs turns the source name into a shell command, runs it, and decides from the
 * output whether the source could not be read, had nothing, or gave JSON or plain text. Level and
 * search filters then run here on the fetched records, not on the server. The source name steers
 * every stage, so the helpers that compare it must agree on the same set of fixed names.
 */
#include "app/commands/logs.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/commands/find_server.hpp"
#include "app/commands/log_reasons.hpp"
#include "app/commands/remote.hpp"
#include "app/commands/systemd_absence.hpp"
#include "collector/logs.hpp"
#include "collector/text.hpp"
#include "ssh/quote.hpp"
#include "util/unicode_case.hpp"
#include "util/unicode_space.hpp"

namespace vc::commands {

namespace {

constexpr std::uint32_t kFewestLines = 10;
constexpr std::uint32_t kMostLines = 500;

// Fixed names are matched exactly, case included. What follows a "; " runs whatever status
// journalctl ended with, so the systemd check gets its turn even after a failure.
std::string log_command(const std::string& source, std::uint32_t lines) {
    const std::string n = std::to_string(lines);
    if (source == "journald") {
        return "journalctl -n " + n + " -o json --no-pager; " +
               std::string(kJournalWithoutSystemdCheck);
    }
    // The error output of the journal, the files and dmesg is kept: it says why a source could
    // not be read.
    if (source == "auth.log") {
        // The journal is asked only when tail fails. tail's complaint then stays on standard
        // error, and get_logs uses it to tell that the journal answered in place of the file.
        return "tail -n " + n + " /var/log/auth.log || journalctl -u ssh -n " + n + " --no-pager";
    }
    if (source == "syslog") {
        return "tail -n " + n + " /var/log/syslog || journalctl -n " + n + " --no-pager";
    }
    if (source == "nginx_access") return "tail -n " + n + " /var/log/nginx/access.log";
    if (source == "nginx_error") return "tail -n " + n + " /var/log/nginx/error.log";
    if (source == "dmesg") {
        // The fallback hangs on dmesg's own status: a pipeline's status would be tail's. Only
        // the last form's complaint is kept (the first may lack -T).
        return "{ dmesg -T 2>/dev/null || dmesg; } | tail -n " + n;
    }
    // Any other name is a unit (the service manager's log drawer passes the service's name).
    return "journalctl -u " + shell_quote(source) + " -n " + n + " --no-pager; " +
           std::string(kJournalWithoutSystemdCheck);
}

bool reads_log_file(const std::string& source) {
    return source == "auth.log" || source == "syslog" || source == "nginx_access" ||
           source == "nginx_error";
}

bool falls_back_to_journal(const std::string& source) {
    return source == "auth.log" || source == "syslog";
}

// Why the source printed nothing, when it could not be read.
std::optional<std::string> unreadable_source(const std::string& source, const SshExecResult& r) {
    if (reads_log_file(source)) {
        return log_file_failure(r.stdout, without_shell_prefixes(r.stderr),
                                falls_back_to_journal(source));
    }
    if (source == "dmesg") return dmesg_failure(r.stdout, without_shell_prefixes(r.stderr));
    if (source == "journald") return journal_failure(r.stdout, without_shell_prefixes(r.stderr));
    return std::nullopt;
}

// Must list each fixed name that log_command handles. A name missing here would be treated as a
// unit, and its output judged by the rules for unit journals.
bool is_unit_source(const std::string& source) {
    for (std::string_view fixed :
         {"journald", "auth.log", "syslog", "nginx_access", "nginx_error", "dmesg"}) {
        if (source == fixed) return false;
    }
    return true;
}

// A unit's journal in text form says so when it has no entries, also when there is no journal.
bool holds_no_entries(std::string_view out) {
    const std::string_view text = trim_unicode_space(out);
    return text.empty() || text == "-- No entries --";
}

// Tells journalctl's JSON records from other text on the same stream. Without this field the
// output of journald is read as plain lines.
bool has_message_field(std::string_view out) {
    return out.find("\"MESSAGE\"") != std::string_view::npos;
}

// Expects lower-cased text and looks for words anywhere in it, errors before warnings: "warning: 2
// errors found" gives ERROR.
std::string_view level_of_line(std::string_view lowered) {
    auto has = [&](std::string_view word) { return lowered.find(word) != std::string_view::npos; };
    if (has("error") || has("failed")) return "ERROR";
    if (has("warn")) return "WARN";
    return "INFO";
}

// One record per non-blank line; a blank line still uses up its number, so ids can skip.
std::vector<LogItem> read_text_lines(std::string_view out, const std::string& source) {
    // Taken once for the whole batch: the records carry the time of reading, not a time parsed
    // from the line. With 1700000000 seconds and 250000000 nanoseconds the ids begin
    // "1700000000250-0".
    const Timestamp now = Timestamp::now();
    const std::string ms = std::to_string(now.seconds * 1000 + now.nanos / 1'000'000);
    std::vector<LogItem> items;
    collector::LineReader lines(out);
    std::string_view line;
    for (std::size_t index = 0; lines.next(line); ++index) {
        const std::string_view text = trim_unicode_space(line);
        if (text.empty()) continue;
        LogItem item;
        item.id = ms + "-" + std::to_string(index);
        item.timestamp = now;
        item.level = level_of_line(to_lower_unicode(text));
        item.unit = source;
        item.message = std::string(text);
        item.source = source;
        items.push_back(std::move(item));
    }
    return items;
}

bool equals_ascii_ignore_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    // The size test comes first because std::equal takes its length from the first range alone and
    // would read past a shorter second one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// Drops the records that fail the test in place; those left keep their order.
template <class Keep>
void keep_only(std::vector<LogItem>& items, Keep keep) {
    items.erase(
        std::remove_if(items.begin(), items.end(), [&](const LogItem& i) { return !keep(i); }),
        items.end());
}

}  // namespace

// Lowers only the record's side, so the caller must pass text already lowered by to_lower_unicode.
// An empty search text matches every record.
bool log_matches_search(const LogItem& item, std::string_view lowered_search) {
    return to_lower_unicode(item.message).find(lowered_search) != std::string::npos ||
           to_lower_unicode(item.unit).find(lowered_search) != std::string::npos;
}

boost::asio::awaitable<Answer> get_logs(const AppState& state, std::string server_id,
                                        std::string source, std::uint32_t limit,
                                        std::optional<std::string> filter_level,
                                        std::optional<std::string> search) {
    if (auto ok = check_no_nul(source, "Log source"); !ok) co_return std::move(ok).error();
    auto server = find_server(*state.db, server_id);
    if (!server) co_return std::move(server).error();
    // A limit of 0 asks for 10 lines and 9999 for 500. The filters below run on what was fetched,
    // so an answer can hold fewer records than this.
    const std::uint32_t lines = std::clamp(limit, kFewestLines, kMostLines);
    auto out = co_await read_remote(std::move(server).value(), log_command(source, lines));
    if (!out) co_return std::move(out).error();

    const bool json = source == "journald" && has_message_field(out->stdout);
    // The journal as a whole must have printed nothing at all, while a unit's journal also counts
    // as empty when it prints only its "-- No entries --" line.
    const bool without_systemd = source == "journald"
                                     ? out->stdout.empty() && journal_without_systemd(*out)
                                     : is_unit_source(source) && holds_no_entries(out->stdout) &&
                                           unit_journal_without_systemd(*out);
    // Tested before unreadable_source, so that a server without systemd gets this message rather
    // than a general reason for the failed journal.
    if (without_systemd) {
        co_return make_error(std::string(kNoSystemdJournal));
    }
    if (auto why = unreadable_source(source, *out)) co_return make_error(std::move(*why));
    // A unit's journal, or the journal read in place of a file, says "-- No entries --" when it
    // has none: no entry.
    const bool journal_had_none =
        is_journal_no_entries(out->stdout) &&
        (is_unit_source(source) || (falls_back_to_journal(source) && tail_failed(out->stderr)));
    // Order matters: JSON goes to the collector's parser, a journal without entries gives an empty
    // list, and only the rest is split into lines. Otherwise "-- No entries --" would show up as
    // an INFO record.
    std::vector<LogItem> items = json ? LogsCollector::parse_journalctl_json(out->stdout)
                                 : journal_had_none ? std::vector<LogItem>{}
                                                    : read_text_lines(out->stdout, source);

    if (filter_level && !filter_level->empty() && *filter_level != "ALL") {
        keep_only(items, [&](const LogItem& i) {
            return equals_ascii_ignore_case(i.level, *filter_level);
        });
    }
    if (search && !trim_unicode_space(*search).empty()) {
        // Only the test for a blank search trims. The needle keeps its outer spaces, so " ssh"
        // matches "for ssh" but not "openssh".
        const std::string needle = to_lower_unicode(*search);
        keep_only(items, [&](const LogItem& i) {
            // Text records carry the source name as their unit. Matching the unit too would make a
            // search for "nginx" keep every line of nginx_access.
            if (json) return log_matches_search(i, needle);
            return to_lower_unicode(i.message).find(needle) != std::string::npos;
        });
    }
    co_return answer_value(items);
}

}  // namespace vc::commands
