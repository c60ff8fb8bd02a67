/*
 * Converts between date-and-time text and a Timestamp: whole seconds since 1970-01-01 UTC plus
 * nanoseconds counted forward from them. Parsing goes left to right through a Reader and stops at
 * the first failure; the date and clock ranges are checked only after the whole text is read, then
 * the date becomes a day count and the zone offset is subtracted. Formatting goes back from
 * seconds to days to a calendar date, in UTC. The JSON decoder uses the same parser and adds a
 * position to its message.
 */
#include "util/rfc3339.h"

#include <chrono>

#include <fmt/format.h>

#include "util/json_decode.h"

namespace util {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years run from March here, so a leap day falls at the year's end; January and February count
    // with the year before.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first: year -1 gives -400 /
    // 400 = era -1, not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 the year is 1969,
    // era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Leap days are taken out before dividing by 365. On the era's last day, 146096, this is
    // 145999 / 365 = 399; without the last term it would be 400, a year too far.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months since March, 0 to 11; 10 and 11 are January and February, which go back to the next
    // calendar year below.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; the parser tests that first.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// A cursor over borrowed text, which must outlive it. A failed read may leave it partway through a
// number, so the parser gives up at the first error.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    // Reads exactly `n` digits; the error names what went wrong.
    util::Expected<unsigned, std::string> digits(std::size_t n) {
        unsigned v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (pos_ >= s_.size()) return util::unexpected(std::string("premature end of input"));
            char c = s_[pos_];
            if (c < '0' || c > '9') return util::unexpected(std::string("input contains invalid characters"));
            v = v * 10 + static_cast<unsigned>(c - '0');
            ++pos_;
        }
        return v;
    }

    util::Expected<void, std::string> expect(std::string_view allowed) {
        if (pos_ >= s_.size()) return util::unexpected(std::string("premature end of input"));
        if (allowed.find(s_[pos_]) == std::string_view::npos)
            return util::unexpected(std::string("input contains invalid characters"));
        ++pos_;
        return {};
    }

    bool at_end() const { return pos_ >= s_.size(); }
    // The '\0' at the end matches none of the characters the parser looks for, so a peek there
    // needs no separate test.
    char peek() const { return at_end() ? '\0' : s_[pos_]; }
    // Does not check the end: callers have already seen a character here.
    void skip() { ++pos_; }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

Timestamp Timestamp::now() { return from(std::chrono::system_clock::now()); }

Timestamp Timestamp::from(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    std::int64_t secs = ns / 1'000'000'000;
    std::int64_t rem = ns % 1'000'000'000;
    // Keeps the nanoseconds non-negative before 1970: half a second before it, 0 s and
    // -500,000,000 ns become -1 s and 500,000,000 ns.
    if (rem < 0) {
        rem += 1'000'000'000;
        --secs;
    }
    return Timestamp{secs, static_cast<std::uint32_t>(rem)};
}

util::Expected<Timestamp, std::string> parse_rfc3339(std::string_view text) {
    return parse_date_time(text, DateTimeForm::Rfc3339);
}

util::Expected<Timestamp, std::string> parse_date_time(std::string_view text, DateTimeForm form) {
    Reader r(text);
#define VOREL_TRY(expr)                                                   \
    do {                                                                  \
        if (auto st_ = (expr); !st_) return util::unexpected(st_.error()); \
    } while (0)
// Declares its variable in the enclosing scope, so it expands to more than one statement and must
// stand inside a block.
#define VOREL_TRY_NUM(var, n)                                            \
    unsigned var = 0;                                                     \
    do {                                                                  \
        auto v_ = r.digits(n);                                            \
        if (!v_) return util::unexpected(v_.error());                      \
        var = *v_;                                                        \
    } while (0)

    VOREL_TRY_NUM(year, 4);
    VOREL_TRY(r.expect("-"));
    VOREL_TRY_NUM(month, 2);
    VOREL_TRY(r.expect("-"));
    VOREL_TRY_NUM(day, 2);
    // The cloud form takes only a capital T; the others also take "t" or a space.
    VOREL_TRY(r.expect(form == DateTimeForm::Cloud ? "T" : "Tt "));
    VOREL_TRY_NUM(hour, 2);
    VOREL_TRY(r.expect(":"));
    VOREL_TRY_NUM(minute, 2);
    VOREL_TRY(r.expect(":"));
    VOREL_TRY_NUM(second, 2);

    std::uint32_t nanos = 0;
    if (r.peek() == '.') {
        r.skip();
        std::size_t count = 0;
        while (!r.at_end() && r.peek() >= '0' && r.peek() <= '9') {
            // Digits past the ninth are read but dropped, which truncates the fraction and keeps
            // it within 32 bits.
            if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(r.peek() - '0');
            ++count;
            r.skip();
        }
        if (count == 0) return util::unexpected(std::string(r.at_end() ? "premature end of input"
                                                                       : "input contains invalid characters"));
        // Scales a short fraction to nanoseconds: ".5" reads as 5 and takes eight more zeros,
        // 500,000,000.
        for (std::size_t i = count; i < 9; ++i) nanos *= 10;
    }

    std::int64_t offset_seconds = 0;
    // A zone is required; a time without one is refused rather than taken as local or UTC.
    if (r.at_end()) return util::unexpected(std::string("premature end of input"));
    char zone = r.peek();
    if (zone == 'Z' || zone == 'z') {
        r.skip();
    } else if (zone == '+' || zone == '-') {
        r.skip();
        VOREL_TRY_NUM(off_h, 2);
        unsigned off_m = 0;
        if (form != DateTimeForm::Cloud) {
            VOREL_TRY(r.expect(":"));
            auto m = r.digits(2);
            if (!m) return util::unexpected(m.error());
            off_m = *m;
        } else if (!r.at_end()) {
            // The cloud's offsets: "+HH", "+HHMM" or "+HH:MM".
            if (r.peek() == ':') r.skip();
            auto m = r.digits(2);
            if (!m) return util::unexpected(m.error());
            off_m = *m;
        }
        if (off_h > 23 || off_m > 59) return util::unexpected(std::string("input is out of range"));
        // "+02:30" gives 9000 seconds and "-02:30" gives -9000.
        offset_seconds = (zone == '+' ? 1 : -1) * static_cast<std::int64_t>(off_h * 3600 + off_m * 60);
    } else if (form == DateTimeForm::Lenient && (zone == 'U' || zone == 'u')) {
        // The word UTC, in any case.
        for (char want : std::string_view("utc")) {
            if (r.at_end()) return util::unexpected(std::string("premature end of input"));
            // Setting bit 0x20 turns an ASCII capital into its small letter. The first letter was
            // only peeked at, so it is matched again here.
            if ((r.peek() | 0x20) != want) return util::unexpected(std::string("input contains invalid characters"));
            r.skip();
        }
    } else {
        return util::unexpected(std::string("input contains invalid characters"));
    }
    if (!r.at_end()) return util::unexpected(std::string("trailing input"));
#undef VOREL_TRY
#undef VOREL_TRY_NUM

    // The month is tested before days_in_month uses it as an index. Second 60 is let through for
    // leap seconds and counts as the first second of the next minute.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 60)
        return util::unexpected(std::string("input is out of range"));

    const std::int64_t days = days_from_civil(year, month, day);
    const std::int64_t local = days * 86400 + hour * 3600 + minute * 60 + second;
    // Local time is ahead of UTC by the offset, so 12:00+02:00 becomes 10:00 UTC.
    return Timestamp{local - offset_seconds, nanos};
}

std::string format_rfc3339(Timestamp t, SecondsFormat precision, UtcMark mark) {
    std::int64_t days = t.seconds / 86400;
    std::int64_t secs = t.seconds % 86400;
    // Moves a negative remainder into the day before: second -1 is day -1 at 86399, printed as
    // 1969-12-31T23:59:59.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    const Civil c = civil_from_days(days);
    // Years outside 0 to 9999 carry a sign, as in "+10000" and "-0001".
    std::string out = c.year >= 0 && c.year <= 9999 ? fmt::format("{:04}", c.year) : fmt::format("{:+05}", c.year);
    out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", c.month, c.day, secs / 3600, secs / 60 % 60, secs % 60);

    const std::uint32_t ns = t.nanos % 1'000'000'000;
    switch (precision) {
        case SecondsFormat::Secs: break;
        // Fractions are cut, not rounded, so .999999999 prints as .999 and never has to carry into
        // the seconds.
        case SecondsFormat::Millis: out += fmt::format(".{:03}", ns / 1'000'000); break;
        case SecondsFormat::Micros: out += fmt::format(".{:06}", ns / 1'000); break;
        case SecondsFormat::Nanos: out += fmt::format(".{:09}", ns); break;
        // Takes the shortest of none, three, six or nine digits that loses nothing: 500,000,000 ns
        // prints as .500 and 1,500 ns as .000001500.
        case SecondsFormat::AutoSi:
            if (ns == 0)
                break;
            else if (ns % 1'000'000 == 0)
                out += fmt::format(".{:03}", ns / 1'000'000);
            else if (ns % 1'000 == 0)
                out += fmt::format(".{:06}", ns / 1'000);
            else
                out += fmt::format(".{:09}", ns);
            break;
    }
    out += mark == UtcMark::Z ? "Z" : "+00:00";
    return out;
}

util::jdec::Status decode_value(const util::jdec::Value& v, Timestamp& out) {
    if (v.type() != util::jdec::Type::String)
        return util::unexpected(
            util::jdec::invalid_type(v, "a formatted date and time string or a unix timestamp"));
    auto t = parse_rfc3339(v.get_string());
    // The parser's message is given the position of the value, and `out` is written only on
    // success.
    if (!t) return util::unexpected(v.error(std::move(t).error()));
    out = *t;
    return {};
}

}  // namespace util
