// Addresses in texts that are logged or shown: the user-info of every
// "scheme://user-info@host" (a name, a password, a token) is replaced by "***", so
// no secret typed into an address reaches a log record or an error text.
#pragma once

#include <string>
#include <string_view>

namespace util {

std::string mask_user_info(std::string_view text);

}  // namespace util
