#include "ssh/openssh_format.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "util/base64.h"

namespace ssh {

namespace {

constexpr std::string_view kKeyType = "ssh-ed25519";
constexpr std::string_view kAuthMagic{"openssh-key-v1\0", 15};
constexpr std::string_view kBeginLine = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
constexpr std::string_view kEndLine = "-----END OPENSSH PRIVATE KEY-----\n";
constexpr size_t kArmourWidth = 70;
// The "none" cipher pads the private section to its block size of 8.
constexpr size_t kNoneCipherBlock = 8;

void put_u32(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

void put_string(std::string& out, std::string_view s) {
    put_u32(out, static_cast<uint32_t>(s.size()));
    out.append(s);
}

std::string_view view(const unsigned char* p, size_t n) { return {reinterpret_cast<const char*>(p), n}; }

// Wipes a buffer that held private key bytes before its memory is released.
struct Wiped {
    std::string s;
    ~Wiped() { OPENSSL_cleanse(s.data(), s.size()); }
};

}  // namespace

std::string ed25519_public_blob(const Ed25519Bytes& pub) {
    std::string blob;
    put_string(blob, kKeyType);
    put_string(blob, view(pub.data(), pub.size()));
    return blob;
}

std::string openssh_public_key(const Ed25519Bytes& pub) {
    return std::string(kKeyType) + " " + util::base64_encode(ed25519_public_blob(pub));
}

std::string sha256_fingerprint(const Ed25519Bytes& pub) {
    const std::string blob = ed25519_public_blob(pub);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(blob.data(), blob.size(), digest, &len, EVP_sha256(), nullptr);
    std::string text = util::base64_encode(view(digest, len));
    while (!text.empty() && text.back() == '=') text.pop_back();
    return "SHA256:" + text;
}

std::string openssh_private_key(const Ed25519Bytes& seed, const Ed25519Bytes& pub, uint32_t check) {
    const std::string_view pub_bytes = view(pub.data(), pub.size());

    // Reserved up front so no reallocation leaves a stray copy of the secret behind.
    Wiped section;
    section.s.reserve(256);
    put_u32(section.s, check);
    put_u32(section.s, check);
    put_string(section.s, kKeyType);
    put_string(section.s, pub_bytes);
    // OpenSSH stores the 32-byte seed followed by the public key as the private part.
    put_u32(section.s, static_cast<uint32_t>(seed.size() + pub.size()));
    section.s.append(view(seed.data(), seed.size()));
    section.s.append(pub_bytes);
    put_string(section.s, "");  // the key's own comment stays empty
    for (char pad = 1; section.s.size() % kNoneCipherBlock != 0; ++pad) section.s.push_back(pad);

    Wiped whole;
    whole.s.reserve(512);
    whole.s.append(kAuthMagic);
    put_string(whole.s, "none");  // cipher
    put_string(whole.s, "none");  // kdf
    put_string(whole.s, "");      // kdf options
    put_u32(whole.s, 1);          // number of keys
    put_string(whole.s, ed25519_public_blob(pub));
    put_string(whole.s, section.s);

    Wiped body{util::base64_encode(whole.s)};
    std::string pem;
    pem.reserve(kBeginLine.size() + body.s.size() + body.s.size() / kArmourWidth + 1 + kEndLine.size());
    pem.append(kBeginLine);
    for (size_t at = 0; at < body.s.size(); at += kArmourWidth) {
        pem.append(body.s, at, kArmourWidth);
        pem.push_back('\n');
    }
    pem.append(kEndLine);
    return pem;
}

}  // namespace ssh
