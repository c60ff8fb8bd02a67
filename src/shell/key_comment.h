// The number put into the comment of a generated SSH key.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// The first field of the UUID `text` (its first eight hex digits as an unsigned 32-bit
// number) in decimal. A text that is not a UUID gets a fresh random one instead.
std::string key_comment_number(std::string_view text);

}  // namespace shell
