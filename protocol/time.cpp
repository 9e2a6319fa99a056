/*
 * Converts between `Timestamp` and RFC 3339 text, and builds timestamps from the system clock or
 * from Unix milliseconds. A timestamp is a count of seconds since 1970, negative before it, plus
 * nanoseconds that always count forward, so divisions of negative values are corrected to round
 * down. Writing splits the seconds into a day and a time of day and turns the day into a calendar
 * date. Parsing walks the text once with `Scanner`, whose reading methods return null on success
 * or a message, then checks the date and subtracts the offset to reach UTC.
 */
#include "protocol/time.hpp"

#include <chrono>

namespace vc {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end of the year; January and
    // February thus belong to the year before.
    y -= m <= 2 ? 1 : 0;
    // Rounds down for negative years, where plain division would round towards zero: year -1 gives
    // era -1, and `yoe` stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // The 153 / 5 term gives the days before a month counted from March: 0 for March, 31 for
    // April, 61 for May.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 1970-01-01 itself, era 4 and `doe` 135080 give 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The inverse of `days_from_civil`, using the same eras and years that start in March.
Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Removes the leap days before dividing by 365, so that the last day of a leap year does not
    // spill into the next. Day 0 has `doe` 135080, which gives (135080 - 92 + 3 - 0) / 365 = 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the previous year, so they get it back here: for day
    // 0, 369 + 1600 + 1 = 1970.
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
    return {y, m, d};
}

bool is_leap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `m` must be 1 to 12, as it indexes the table; the parser has checked the month before it calls
// this.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Digits come out lowest first and are written back in reverse. `width` is a minimum: 7 with width
// 2 gives "07", while a longer number keeps all its digits. The buffer has room for the 20 digits
// of the largest 64-bit value.
void append_digits(std::string& out, std::uint64_t v, int width) {
    char buf[24];
    int n = 0;
    // Runs at least once, so that zero still yields a digit.
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int i = n; i < width; ++i) out.push_back('0');
    while (n > 0) out.push_back(buf[--n]);
}

// The date parser's messages.
constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kTooLong = "trailing input";

// The largest year the reader accepts; beyond it no calendar arithmetic is meaningful.
constexpr std::int64_t kMaxYear = 262143;

bool is_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A cursor over the text. `peek` and `skip` do not check bounds, so callers test `empty` or `left`
// first.
class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s) {}

    bool empty() const { return pos_ >= s_.size(); }
    std::size_t left() const { return s_.size() - pos_; }
    unsigned char peek(std::size_t ahead = 0) const {
        return static_cast<unsigned char>(s_[pos_ + ahead]);
    }
    void skip(std::size_t n) { pos_ += n; }
    void skip_spaces() {
        while (!empty() && is_space(peek())) ++pos_;
    }

    // One to `max` digits; no digit at all is "premature end" at the end of the input and
    // "invalid characters" before anything else.
    const char* number(std::size_t max, std::int64_t& out) {
        if (empty()) return kTooShort;
        std::int64_t n = 0;
        std::size_t i = 0;
        for (; i < max && i < left(); ++i) {
            const unsigned char c = peek(i);
            if (c < '0' || c > '9') break;
            // Tested before multiplying: `n` is at most 10^17 here, so the next step stays near
            // 10^18 and cannot overflow. This matters for signed years, whose digit count has no
            // limit.
            if (n > 100'000'000'000'000'000) return kOutOfRange;
            n = n * 10 + (c - '0');
        }
        if (i == 0) return kInvalid;
        pos_ += i;
        out = n;
        return nullptr;
    }

    // A numeric field: blanks before it are allowed.
    const char* field(std::size_t width, std::int64_t& out, std::int64_t min, std::int64_t max) {
        skip_spaces();
        // `width` is the largest number of digits, not the exact one, so a month of "1" reads the
        // same as "01".
        if (const char* e = number(width, out)) return e;
        return out < min || out > max ? kOutOfRange : nullptr;
    }

    // The year may carry a sign, and then any number of digits.
    const char* year(std::int64_t& out) {
        skip_spaces();
        if (!empty() && (peek() == '-' || peek() == '+')) {
            const bool negative = peek() == '-';
            skip(1);
            if (const char* e = number(std::string_view::npos, out)) return e;
            // Checked before the sign is applied, so the same bound holds in both directions.
            if (out > kMaxYear) return kOutOfRange;
            if (negative) out = -out;
            return nullptr;
        }
        // Without a sign at most four digits are taken: in "12024-01-01" the year reads as 1202
        // and the "4" then fails as the separator. With "+12024" it is accepted, which matches how
        // `append_rfc3339` writes such years.
        return number(4, out);
    }

    // A separator, after optional blanks.
    const char* literal(char c) {
        skip_spaces();
        if (empty()) return kTooShort;
        if (peek() != static_cast<unsigned char>(c)) return kInvalid;
        ++pos_;
        return nullptr;
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

// "Z", "UTC" or "+hh:mm" / "-hh:mm" (the colon may also be blanks or missing; U+2212 serves as
// a minus sign too), as seconds east of UTC.
const char* scan_offset(Scanner& sc, std::int64_t& offset) {
    sc.skip_spaces();
    // Setting bit 32 turns ASCII capitals into small letters, so "utc" is matched in any case.
    if (sc.left() >= 3 && (sc.peek(0) | 32) == 'u' && (sc.peek(1) | 32) == 't' &&
        (sc.peek(2) | 32) == 'c') {
        sc.skip(3);
        offset = 0;
        return nullptr;
    }
    if (sc.empty()) return kTooShort;
    const unsigned char first = sc.peek();
    if (first == 'z' || first == 'Z') {
        sc.skip(1);
        offset = 0;
        return nullptr;
    }
    bool negative = false;
    if (first == '+') {
        sc.skip(1);
    } else if (first == '-') {
        negative = true;
        sc.skip(1);
    } else if (first == 0xE2 && sc.left() >= 3 && sc.peek(1) == 0x88 && sc.peek(2) == 0x92) {
        negative = true;
        sc.skip(3);
    } else {
        return kInvalid;
    }
    if (sc.left() < 2) return kTooShort;
    const unsigned char h1 = sc.peek(0), h2 = sc.peek(1);
    if (h1 < '0' || h1 > '9' || h2 < '0' || h2 > '9') return kInvalid;
    const int hours = (h1 - '0') * 10 + (h2 - '0');
    sc.skip(2);
    while (!sc.empty() && (sc.peek() == ':' || is_space(sc.peek()))) sc.skip(1);
    if (sc.left() < 2) return kTooShort;
    const unsigned char m1 = sc.peek(0), m2 = sc.peek(1);
    if (m2 < '0' || m2 > '9' || m1 < '0' || m1 > '9') return kInvalid;
    // Only the minutes are limited here; hours up to 99 get through, and `parse_rfc3339` refuses
    // an offset of a day or more.
    if (m1 > '5') return kOutOfRange;
    const int minutes = (m1 - '0') * 10 + (m2 - '0');
    sc.skip(2);
    // "+05:30" gives 5 * 3600 + 30 * 60 = 19800.
    const std::int64_t seconds = hours * 3600 + minutes * 60;
    offset = negative ? -seconds : seconds;
    return nullptr;
}

}  // namespace

Timestamp Timestamp::now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    std::int64_t secs = ns / 1'000'000'000;
    std::int64_t rem = ns % 1'000'000'000;
    // Division rounds towards zero, so an instant before 1970 can leave a negative remainder;
    // borrowing a second makes it fit the unsigned nanoseconds.
    if (rem < 0) {
        rem += 1'000'000'000;
        secs -= 1;
    }
    return Timestamp{secs, static_cast<std::uint32_t>(rem)};
}

Timestamp Timestamp::from_unix_millis(std::int64_t millis) {
    std::int64_t secs = millis / 1000;
    std::int64_t rem = millis % 1000;
    // For -1 ms the quotient is 0 and the remainder -1, which become second -1 and 999 ms.
    if (rem < 0) {
        rem += 1000;
        secs -= 1;
    }
    return Timestamp{secs, static_cast<std::uint32_t>(rem * 1'000'000)};
}

// The fields are written in UTC and `suffix` is appended unchanged, so it has to be a spelling of
// offset zero.
void append_rfc3339(std::string& out, const Timestamp& t, std::string_view suffix) {
    std::int64_t days = t.seconds / kSecondsPerDay;
    std::int64_t secs = t.seconds % kSecondsPerDay;
    // Second -1 becomes day -1 and second 86399, which is 1969-12-31T23:59:59.
    if (secs < 0) {
        secs += kSecondsPerDay;
        days -= 1;
    }
    const Civil c = civil_from_days(days);
    if (c.year >= 0 && c.year <= 9999) {
        append_digits(out, static_cast<std::uint64_t>(c.year), 4);
    } else {
        // Outside the four-digit range the year carries its sign.
        out.push_back(c.year < 0 ? '-' : '+');
        append_digits(out, static_cast<std::uint64_t>(c.year < 0 ? -c.year : c.year), 4);
    }
    out.push_back('-');
    append_digits(out, c.month, 2);
    out.push_back('-');
    append_digits(out, c.day, 2);
    out.push_back('T');
    append_digits(out, static_cast<std::uint64_t>(secs / 3600), 2);
    out.push_back(':');
    append_digits(out, static_cast<std::uint64_t>(secs / 60 % 60), 2);
    out.push_back(':');
    append_digits(out, static_cast<std::uint64_t>(secs % 60), 2);
    const std::uint32_t ns = t.nanos;
    // Uses the shortest of no fraction, 3, 6 or 9 digits that loses nothing: 500,000,000 gives
    // ".500", 250,000 gives ".000250" and 1,500 gives ".000001500". Nanoseconds have to be below
    // one billion, or the last form would run past nine digits.
    if (ns != 0) {
        out.push_back('.');
        if (ns % 1'000'000 == 0) {
            append_digits(out, ns / 1'000'000, 3);
        } else if (ns % 1000 == 0) {
            append_digits(out, ns / 1000, 6);
        } else {
            append_digits(out, ns, 9);
        }
    }
    out.append(suffix);
}

std::string to_rfc3339_z(const Timestamp& t) {
    std::string out;
    append_rfc3339(out, t, "Z");
    return out;
}

std::string to_rfc3339_offset(const Timestamp& t) {
    std::string out;
    append_rfc3339(out, t, "+00:00");
    return out;
}

Result<Timestamp> parse_rfc3339(std::string_view text) {
    Scanner sc(text);
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    auto fail = [](const char* message) { return Result<Timestamp>(make_error(message)); };

    if (const char* e = sc.year(year)) return fail(e);
    if (const char* e = sc.literal('-')) return fail(e);
    if (const char* e = sc.field(2, month, 1, 12)) return fail(e);
    if (const char* e = sc.literal('-')) return fail(e);
    if (const char* e = sc.field(2, day, 1, 31)) return fail(e);

    if (sc.empty()) return fail(kTooShort);
    const unsigned char sep = sc.peek();
    // One separator byte is required, but further blanks may follow it, because `field` skips them
    // before the hour.
    if (sep != 'T' && sep != 't' && sep != ' ') return fail(kInvalid);
    sc.skip(1);

    if (const char* e = sc.field(2, hour, 0, 23)) return fail(e);
    if (const char* e = sc.literal(':')) return fail(e);
    if (const char* e = sc.field(2, minute, 0, 59)) return fail(e);
    if (const char* e = sc.literal(':')) return fail(e);
    // 60 is let through for leap seconds, in any minute, and is folded into second 59 below.
    if (const char* e = sc.field(2, second, 0, 60)) return fail(e);

    std::int64_t nanos = 0;
    if (!sc.empty() && sc.peek() == '.') {
        sc.skip(1);
        std::int64_t digits_value = 0;
        const std::size_t before = sc.left();
        if (const char* e = sc.number(9, digits_value)) return fail(e);
        static constexpr std::int64_t kScale[] = {1,     100000000, 10000000, 1000000, 100000,
                                                  10000, 1000,      100,      10,      1};
        // Scales by the number of digits read: ".25" reads as 25 from two digits, and 25 *
        // 10,000,000 is 250,000,000 ns. `number` fails when there is no digit, so the index is 1
        // to 9.
        nanos = digits_value * kScale[before - sc.left()];
        // Digits past the ninth are below the resolution and dropped.
        while (!sc.empty() && sc.peek() >= '0' && sc.peek() <= '9') sc.skip(1);
    }

    std::int64_t offset = 0;
    if (const char* e = scan_offset(sc, offset)) return fail(e);
    sc.skip_spaces();
    if (!sc.empty()) return fail(kTooLong);

    // A whole day or more is no offset.
    if (offset >= kSecondsPerDay || offset <= -kSecondsPerDay) return fail(kOutOfRange);
    // The day was only checked against 31 so far, as its limit depends on year and month. Since
    // this runs after the whole text is read, a syntax error further on is reported before an
    // impossible date such as February 30.
    if (static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month))) {
        return fail(kOutOfRange);
    }
    if (second == 60) {
        // A leap second is held as the last instant of the minute it ends.
        second = 59;
        nanos = 999'999'999;
    }
    const std::int64_t days =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const std::int64_t local = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    // An offset east of UTC is ahead of it, so it is subtracted: 1970-01-01T05:30:00+05:30 gives
    // 19800 - 19800 = 0.
    return Timestamp{local - offset, static_cast<std::uint32_t>(nanos)};
}

}  // namespace vc
