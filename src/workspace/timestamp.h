// RFC 3339 UTC texts for registry times: "+00:00" offset, fraction of 0, 3, 6 or 9
// digits depending on the sub-second part.
#pragma once

#include <chrono>
#include <string>

namespace workspace {

std::string rfc3339_utc(std::chrono::system_clock::time_point t);
std::string now_rfc3339_utc();

}  // namespace workspace
