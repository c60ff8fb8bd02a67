// The answer of the key generation: where the pair lies, the public line, its fingerprint.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ssh {

struct SshKeyInfo {
    std::string private_key_path;    // path text; invalid UTF-8 shown as U+FFFD
    std::string public_key_path;     // private_key_path + ".pub"
    std::string public_key_content;  // the public key file's bytes, final LF included
    std::string fingerprint;         // "SHA256:<unpadded base64>"

    bool operator==(const SshKeyInfo&) const = default;
};

// {"private_key_path", "public_key_path", "public_key_content", "fingerprint"} in this order.
nlohmann::ordered_json to_json(const SshKeyInfo& info);

}  // namespace ssh
