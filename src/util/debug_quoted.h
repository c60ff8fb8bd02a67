// The debug text of a string, as log lines and error texts show it: in double
// quotes, with quotes, backslashes and control characters escaped, so a record
// stays on one line.
#pragma once

#include <string>
#include <string_view>

namespace util {

std::string debug_quoted(std::string_view text);

}  // namespace util
