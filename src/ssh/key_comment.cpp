#include "ssh/key_comment.h"

#ifndef VOREL_SSH_KEY_COMMENT_DOMAIN
#define VOREL_SSH_KEY_COMMENT_DOMAIN "vorel.dev"
#endif

namespace ssh {

std::string_view key_comment_domain() { return VOREL_SSH_KEY_COMMENT_DOMAIN; }

std::string key_comment(std::string_view comment_number) {
    std::string out = "e";
    out.append(comment_number);
    out.push_back('@');
    out.append(key_comment_domain());
    return out;
}

}  // namespace ssh
