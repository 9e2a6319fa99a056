#include "collector/process.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>

#include "collector/text.hpp"

namespace vc {

using collector::LineReader;
using collector::TokenReader;

namespace {

// A month name in any locale: starts with a letter (or a non-ASCII byte) and holds no digit.
bool is_month_name(std::string_view s) {
    if (s.empty()) return false;
    unsigned char first = static_cast<unsigned char>(s.front());
    bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first >= 0x80;
    return letter && std::none_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_day_of_month(std::string_view s) {
    return (s.size() == 1 || s.size() == 2) &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `ps aux` (the fallback of the listing) begins its header with these two columns.
bool is_bsd_header(std::string_view header) {
    TokenReader tokens(header);
    std::string_view first, second;
    return tokens.next(first) && tokens.next(second) && first == "USER" && second == "PID";
}

// A `ps aux` row: user, pid, %cpu, %mem, vsz, rss, tty, stat, start (one word), time, command.
// It has no parent pid.
std::optional<ProcessItem> read_bsd_row(std::string_view line) {
    TokenReader tokens(collector::trim_spaces(line));
    std::array<std::string_view, 10> cols;
    std::size_t n = 0;
    while (n < cols.size() && tokens.next(cols[n])) ++n;
    std::string_view word;
    if (n < cols.size() || !tokens.next(word)) return std::nullopt;
    ProcessItem item;
    item.user = cols[0];
    item.pid = collector::parse_u32(cols[1]).value_or(0);
    item.cpu_percent = collector::parse_f32(cols[2]).value_or(0.0f);
    item.mem_percent = collector::parse_f32(cols[3]).value_or(0.0f);
    item.mem_rss_bytes = collector::kib_to_bytes(collector::parse_u64(cols[5]).value_or(0));
    item.state = cols[7];
    item.started = cols[8];
    item.command.assign(word);
    while (tokens.next(word)) {
        item.command.push_back(' ');
        item.command.append(word);
    }
    return item;
}

// NaN compares false both ways, which would break the sort's ordering.
float share_key(float share) {
    return std::isnan(share) ? -std::numeric_limits<float>::infinity() : share;
}

}  // namespace

void ProcessCollector::order_busiest_first(std::vector<ProcessItem>& items) {
    std::stable_sort(items.begin(), items.end(), [](const ProcessItem& a, const ProcessItem& b) {
        return std::tuple(share_key(b.cpu_percent), share_key(b.mem_percent), a.pid) <
               std::tuple(share_key(a.cpu_percent), share_key(a.mem_percent), b.pid);
    });
}

std::vector<ProcessItem> ProcessCollector::parse_ps_output(std::string_view text) {
    std::vector<ProcessItem> items;
    LineReader lines(text);
    std::string_view line;
    if (!lines.next(line)) return items;  // the header
    if (is_bsd_header(line)) {
        while (lines.next(line)) {
            if (auto item = read_bsd_row(line)) items.push_back(std::move(*item));
        }
        return items;
    }
    while (lines.next(line)) {
        TokenReader tokens(collector::trim_spaces(line));
        std::array<std::string_view, 8> cols;
        std::size_t n = 0;
        while (n < cols.size() && tokens.next(cols[n])) ++n;
        std::string_view first_word;
        if (n < cols.size() || !tokens.next(first_word)) continue;  // fewer than nine columns

        ProcessItem item;
        item.pid = collector::parse_u32(cols[0]).value_or(0);
        item.ppid = collector::parse_u32(cols[1]).value_or(0);
        item.user = cols[2];
        item.cpu_percent = collector::parse_f32(cols[3]).value_or(0.0f);
        item.mem_percent = collector::parse_f32(cols[4]).value_or(0.0f);
        item.mem_rss_bytes = collector::kib_to_bytes(collector::parse_u64(cols[5]).value_or(0));
        item.state = cols[6];
        item.started = cols[7];
        // ps prints the start of a process older than a day as "Mmm dd" (two columns, the
        // month name in the server's locale): keep both in `started` so the command is not
        // shifted by the day number.
        if (is_month_name(cols[7]) && is_day_of_month(first_word)) {
            std::string_view command_start;
            if (tokens.next(command_start)) {
                item.started.push_back(' ');
                item.started.append(first_word);
                first_word = command_start;
            }
        }
        // The command's words joined with one blank each.
        item.command.assign(first_word);
        std::string_view word;
        while (tokens.next(word)) {
            item.command.push_back(' ');
            item.command.append(word);
        }
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace vc
