// The comment on a generated public key: "e<number>@<maker's domain>", and the number.
#pragma once

#include <string>
#include <string_view>

namespace ssh {

// The domain is a build setting (VOREL_SSH_KEY_COMMENT_DOMAIN).
std::string_view key_comment_domain();

// `comment_number` is the decimal text that key_comment_number gives.
std::string key_comment(std::string_view comment_number);

// The first field of the UUID `text` (its first eight hex digits as an unsigned 32-bit
// number) in decimal. A text that is not a UUID gets a fresh random one instead.
std::string key_comment_number(std::string_view text);

}  // namespace ssh
