// The comment on a generated public key: "e<number>@<maker's domain>".
#pragma once

#include <string>
#include <string_view>

namespace ssh {

// The domain is a build setting (VOREL_SSH_KEY_COMMENT_DOMAIN).
std::string_view key_comment_domain();

// `comment_number` is the decimal text that key_comment_number gives.
std::string key_comment(std::string_view comment_number);

}  // namespace ssh
