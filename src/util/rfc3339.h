// RFC 3339 date-times: parsing of any offset and fraction, formatting in UTC with "Z"
// or "+00:00" ("2026-12-17T02:17:58Z", or with a fraction of the chosen precision).
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/expected.h"
#include "util/json_decode_fwd.h"

namespace util {

// A point in time: whole seconds since 1970-01-01T00:00:00Z plus nanoseconds (0..999999999).
struct Timestamp {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;

    static Timestamp now();
    static Timestamp from(std::chrono::system_clock::time_point t);
    auto operator<=>(const Timestamp&) const = default;
};

enum class SecondsFormat {
    Secs,    // no fraction
    Millis,  // always 3 digits
    Micros,  // always 6 digits
    Nanos,   // always 9 digits
    AutoSi,  // none, 3, 6 or 9 digits: the fewest that keep the value exact
};

// Accepts "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; 'T' may be 't' or a space
// and 'Z' may be 'z'. A fraction beyond nine digits is truncated; a leap second (:60)
// counts as the first second of the next minute. Errors: "premature end of input",
// "input contains invalid characters", "input is out of range", "trailing input".
util::Expected<Timestamp, std::string> parse_rfc3339(std::string_view text);

enum class DateTimeForm {
    Rfc3339,  // as parse_rfc3339
    Lenient,  // also the offset written as the word "UTC", in any case
    Cloud,    // only 'T' between date and time; the offset "Z", "+HH", "+HHMM" or "+HH:MM"
};
util::Expected<Timestamp, std::string> parse_date_time(std::string_view text, DateTimeForm form);

// How UTC is written at the end: "Z", or the numeric offset "+00:00".
enum class UtcMark { Z, Offset };

std::string format_rfc3339(Timestamp t, SecondsFormat precision = SecondsFormat::Secs, UtcMark mark = UtcMark::Z);

// A timestamp field of a record, written as an RFC 3339 string. A malformed string is
// refused with the parse error text; any other JSON with "invalid type: …, expected a
// formatted date and time string or a unix timestamp".
util::jdec::Status decode_value(const util::jdec::Value& v, Timestamp& out);

}  // namespace util
