// Small text steps of the account commands.
#pragma once

#include <string>
#include <string_view>

namespace account {

// Without white space (every Unicode white-space character) at either end.
std::string_view trim_white_space(std::string_view text);
// ASCII capitals A to Z lowered; every other character unchanged.
std::string lower_ascii(std::string_view text);

}  // namespace account
