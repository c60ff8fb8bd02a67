#include "ssh/key_comment.h"

#include "util/uuid.h"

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

std::string key_comment_number(std::string_view text) {
    // The settings id is normally a UUID; anything else still yields a usable comment.
    auto id = util::Uuid::parse(text);
    if (!id) id = util::Uuid::new_v4();
    return std::to_string(id->first_field());
}

}  // namespace ssh
