/*
 * Turns the key answer into JSON by handing it whole to util::jenc.
 */
#include "ssh/ssh_key_info.h"

#include "util/json_encode.h"

namespace ssh {

std::string to_json(const SshKeyInfo& info) { return util::jenc::to_text(info); }

}  // namespace ssh
