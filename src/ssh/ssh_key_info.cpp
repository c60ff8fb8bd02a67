#include "ssh/ssh_key_info.h"

#include <nlohmann/json.hpp>

namespace ssh {

nlohmann::ordered_json to_json(const SshKeyInfo& info) {
    nlohmann::ordered_json j;
    j["private_key_path"] = info.private_key_path;
    j["public_key_path"] = info.public_key_path;
    j["public_key_content"] = info.public_key_content;
    j["fingerprint"] = info.fingerprint;
    return j;
}

}  // namespace ssh
