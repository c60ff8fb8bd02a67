// The answer of the key generation: where the pair lies, the public line, its fingerprint.
#pragma once

#include <string>

namespace ssh {

struct SshKeyInfo {
    std::string private_key_path;    // path text; invalid UTF-8 shown as U+FFFD
    std::string public_key_path;     // private_key_path + ".pub"
    std::string public_key_content;  // the public key file's bytes, final LF included
    std::string fingerprint;         // "SHA256:<unpadded base64>"

    bool operator==(const SshKeyInfo&) const = default;
};

template <class F>
void visit_fields(SshKeyInfo& i, F&& f) {
    f("private_key_path", i.private_key_path);
    f("public_key_path", i.public_key_path);
    f("public_key_content", i.public_key_content);
    f("fingerprint", i.fingerprint);
}

// The compact JSON text, fields in the order above.
std::string to_json(const SshKeyInfo& info);

}  // namespace ssh
