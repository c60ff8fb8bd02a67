#include "shell/key_comment.h"

#include "util/uuid.h"

namespace shell {

std::string key_comment_number(std::string_view text) {
    // The settings id is normally a UUID; anything else still yields a usable comment.
    auto id = util::Uuid::parse(text);
    if (!id) id = util::Uuid::new_v4();
    return std::to_string(id->first_field());
}

}  // namespace shell
