/*
 * Turns clock times into registry texts by splitting them into seconds and nanoseconds for the
 * shared formatter.
 */
#include "workspace/timestamp.h"

#include "util/rfc3339.h"

namespace workspace {

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto ns_total = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    long long secs = ns_total / 1'000'000'000;
    long long ns = ns_total % 1'000'000'000;
    // Division truncates towards zero, so times before 1970 need a borrow: -0.25 s gives 0 and
    // -250,000,000, corrected to -1 and 750,000,000.
    if (ns < 0) {
        ns += 1'000'000'000;
        --secs;
    }
    std::string out = util::format_rfc3339(util::Timestamp{secs, static_cast<std::uint32_t>(ns)},
                                           util::SecondsFormat::AutoSi);
    // The registry writes the offset as "+00:00", never "Z".
    if (!out.empty() && out.back() == 'Z') out.replace(out.size() - 1, 1, "+00:00");
    return out;
}

std::string now_rfc3339_utc() { return rfc3339_utc(std::chrono::system_clock::now()); }

}  // namespace workspace
