// OpenSSH encodings of an Ed25519 key: the public key blob and line, the SHA-256
// fingerprint text, and the unencrypted "openssh-key-v1" private key in PEM armour.
// Pure functions of the key bytes, so they can be checked against ssh-keygen.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ssh {

using Ed25519Bytes = std::array<unsigned char, 32>;


// string "ssh-ed25519", string <32 public bytes>.
std::string ed25519_public_blob(const Ed25519Bytes& pub);

// "ssh-ed25519 <base64 blob>", without a comment.
std::string openssh_public_key(const Ed25519Bytes& pub);

// "SHA256:" and the unpadded base64 of the blob's SHA-256.
std::string sha256_fingerprint(const Ed25519Bytes& pub);

// The armoured private key file text (LF line ends, 70-column body, empty comment,
// cipher and kdf "none"). `check` is the random check integer written twice.
std::string openssh_private_key(const Ed25519Bytes& seed, const Ed25519Bytes& pub, uint32_t check);

}  // namespace ssh
