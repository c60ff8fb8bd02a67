// The e-mail normalisation of the account commands.
#pragma once

#include <string>
#include <string_view>

namespace account {

// Without white space at either end, ASCII capitals A to Z lowered; every other
// character (non-ASCII letters too) unchanged.
std::string normalise_email(std::string_view text);

}  // namespace account
