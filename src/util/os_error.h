// Operating-system failures as the application quotes them: "{message} (os error {code})".
#pragma once

#include <string>
#include <system_error>

namespace util {

std::string os_error_text(int err);
// A system error code reads as above; any other category gives its own message.
std::string os_error_text(const std::error_code& ec);

}  // namespace util
