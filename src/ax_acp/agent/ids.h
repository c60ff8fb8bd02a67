// Fresh identifiers and times of the agent: random UUIDs for messages and sessions,
// whole Unix seconds, and their UTC text "YYYY-MM-DDTHH:MM:SSZ".
#pragma once

#include <cstdint>
#include <string>

namespace ax_acp {

// A random version 4 UUID, hyphenated and lower-case (36 characters).
std::string new_uuid_id();
// Whole seconds since 1970-01-01T00:00:00Z; 0 when the clock reads earlier.
std::uint64_t now_unix_secs();
// Proleptic Gregorian UTC date and time, the year in at least four digits.
std::string format_timestamp(std::uint64_t secs);

}  // namespace ax_acp
