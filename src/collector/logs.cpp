/*
 * Turns journal output into log items, one line at a time. Each line is parsed with a fresh field
 * collector that keeps a few top-level strings; the item is then built from them, with a fallback
 * for each field that is absent or not a string. Times are split by floor division, so moments
 * before 1970 keep a non-negative fraction.
 */
#include "collector/logs.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "collector/text.hpp"
#include "util/unicode_space.hpp"

namespace vc {

namespace {

// The years 0000 to 9999, all a time in a record can be written with.
constexpr std::int64_t kMinSeconds = -62167219200;  // 0000-01-01T00:00:00Z
constexpr std::int64_t kMaxSeconds = 253402300799;  // 9999-12-31T23:59:59Z

// C++ division truncates toward zero, so an inexact quotient of operands with different signs is
// one too high: -1 / 1000000 gives 0 and is lowered to -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Flooring keeps `rest` within 0 to 999999, which makes the unsigned cast valid: -1 microsecond
// becomes second -1 with 999999000 nanoseconds.
std::optional<Timestamp> from_unix_micros(std::int64_t micros) {
    std::int64_t seconds = floor_div(micros, 1'000'000);
    if (seconds < kMinSeconds || seconds > kMaxSeconds) return std::nullopt;
    std::int64_t rest = micros - seconds * 1'000'000;
    return Timestamp{seconds, static_cast<std::uint32_t>(rest * 1000)};
}

// The nanoseconds count forward from the second, so dropping their remainder rounds down before
// 1970 too: second -1 with 999999000 ns gives -1000 + 999 = -1.
std::int64_t unix_millis_floor(const Timestamp& t) {
    return t.seconds * 1000 + static_cast<std::int64_t>(t.nanos / 1'000'000);
}

// Picks the few top-level string fields an entry needs straight out of the parser's events,
// without building a tree of the whole entry. A later duplicate key wins, as in a JSON object.
class EntryFields : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<std::string> realtime, priority, unit, identifier, message;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool string(string_t& val) override {
        if (depth_ == 1 && pending_) *pending_ = std::move(val);
        pending_ = nullptr;
        return true;
    }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    // A key inside a nested object must not pass for a field of the entry, so only depth 1 is
    // matched. An unlisted key leaves `pending_` null, and its value is ignored.
    bool key(string_t& name) override {
        pending_ = nullptr;
        if (depth_ != 1) return true;
        if (name == "__REALTIME_TIMESTAMP") {
            pending_ = &realtime;
        } else if (name == "PRIORITY") {
            pending_ = &priority;
        } else if (name == "_SYSTEMD_UNIT") {
            pending_ = &unit;
        } else if (name == "SYSLOG_IDENTIFIER") {
            pending_ = &identifier;
        } else if (name == "MESSAGE") {
            pending_ = &message;
        }
        return true;
    }
    // Returning false makes sax_parse fail, so the caller skips the line along with any fields
    // already read.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // A value of another type replaces an earlier string of the same key.
    bool scalar() {
        if (depth_ == 1 && pending_) pending_->reset();
        pending_ = nullptr;
        return true;
    }
    // The reset must come before the depth grows: a wanted key holding an array or object then
    // loses its earlier string, and strings inside the container find no pending field.
    bool open() {
        scalar();
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    // 0 outside the root value, 1 directly inside it. A root array also reaches 1 but brings no
    // keys, so nothing is stored from it.
    std::size_t depth_ = 0;
    std::optional<std::string>* pending_ = nullptr;
};

}  // namespace

std::vector<std::string> LogsCollector::get_available_sources() {
    return {"journald", "auth.log", "syslog", "nginx_access", "nginx_error", "dmesg"};
}

std::string_view LogsCollector::level_of_priority(std::string_view priority) {
    auto n = collector::parse_u8(priority);
    if (!n) return "INFO";
    if (*n <= 2) return "CRIT";
    if (*n == 3) return "ERROR";
    if (*n == 4) return "WARN";
    if (*n <= 6) return "INFO";
    return "DEBUG";
}

std::vector<LogItem> LogsCollector::parse_journalctl_json(std::string_view text) {
    std::vector<LogItem> items;
    collector::LineReader lines(text);
    std::string_view line;
    while (lines.next(line)) {
        line = trim_unicode_space(line);
        if (line.empty()) continue;
        EntryFields fields;
        if (!nlohmann::json::sax_parse(line, &fields)) continue;

        LogItem item;
        std::optional<Timestamp> when;
        if (fields.realtime) {
            if (auto micros = collector::parse_i64(*fields.realtime)) {
                when = from_unix_micros(*micros);
            }
        }
        // A time that is absent, unreadable or outside the years 0000 to 9999 is replaced by the
        // current time; the entry is kept.
        item.timestamp = when ? *when : Timestamp::now();
        // The index of the item tells apart entries of the same millisecond, such as
        // "1700000000123-0" and "1700000000123-1". It restarts with each call, so ids are distinct
        // only within one result.
        item.id =
            std::to_string(unix_millis_floor(item.timestamp)) + "-" + std::to_string(items.size());
        item.level = fields.priority ? level_of_priority(*fields.priority) : "INFO";
        if (fields.unit) {
            item.unit = std::move(*fields.unit);
        } else if (fields.identifier) {
            item.unit = std::move(*fields.identifier);
        } else {
            item.unit = "system";
        }
        if (fields.message) item.message = std::move(*fields.message);
        item.source = "journald";
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace vc
