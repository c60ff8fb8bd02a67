/*
 * Makes random identifiers, reads the system clock as whole Unix seconds, and turns such seconds
 * into UTC text with integer arithmetic alone.
 */
#include "ax_acp/agent/ids.h"

#include <chrono>

#include <fmt/format.h>

#include "util/uuid.h"

namespace ax_acp {

std::string new_uuid_id() { return util::Uuid::new_v4().to_string(); }

std::uint64_t now_unix_secs() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::string format_timestamp(std::uint64_t secs) {
    // Every 64-bit value gives a day count far inside int64, so the civil-from-days
    // arithmetic below cannot overflow.
    const std::int64_t days = static_cast<std::int64_t>(secs / 86400);
    const std::uint64_t rem = secs % 86400;
    // Counts days from 0000-03-01, so a leap day falls last in its year. For 951782400 seconds,
    // days is 11016, z 730484, era 4, yoe 399, y 1999, mp 11, d 29 and m 2.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so the 1999 of that example becomes 2000.
    if (m <= 2) ++y;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, m, d, rem / 3600, (rem / 60) % 60, rem % 60);
}

}  // namespace ax_acp
