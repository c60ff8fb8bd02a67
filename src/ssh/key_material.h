// A fresh Ed25519 key pair in its OpenSSH file forms; touches no file.
#pragma once

#include <string>
#include <string_view>

#include "command/command_error.h"
#include "util/expected.h"

namespace ssh {

struct KeyMaterial {
    std::string private_key_pem;  // the whole private key file text
    std::string public_key_line;  // "ssh-ed25519 <base64> <comment>\n"
    std::string fingerprint;      // "SHA256:<unpadded base64>"

    KeyMaterial() = default;
    KeyMaterial(const KeyMaterial&) = delete;
    KeyMaterial& operator=(const KeyMaterial&) = delete;
    KeyMaterial(KeyMaterial&&) = default;
    KeyMaterial& operator=(KeyMaterial&&) = default;
    ~KeyMaterial();  // wipes the private key text
};

// Generates the key from the system's secure random source. Failures are SshError
// "Failed to generate key: …", "Failed to format private key: …" or
// "Failed to format public key: …".
util::Expected<KeyMaterial, command::CommandError> make_key_material(std::string_view comment);

}  // namespace ssh
