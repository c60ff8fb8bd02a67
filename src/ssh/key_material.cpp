#include "ssh/key_material.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include <fmt/format.h>

#include "ssh/crypto_handles.h"
#include "ssh/openssh_format.h"

namespace ssh {

namespace {

using PkeyPtr = CryptoPtr<EVP_PKEY>;
using PkeyCtxPtr = CryptoPtr<EVP_PKEY_CTX>;

// The seed is wiped however the function leaves.
struct Seed {
    Ed25519Bytes bytes{};
    ~Seed() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// The newest OpenSSL error on this thread as text; the queue is cleared.
std::string openssl_error() {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) return "unknown OpenSSL error";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

util::Unexpected<command::CommandError> fail(std::string_view what) {
    return util::unexpected(command::CommandError::ssh(fmt::format("{}: {}", what, openssl_error())));
}

util::Expected<PkeyPtr, command::CommandError> generate_ed25519() {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_keygen(ctx.get(), &raw) <= 0)
        return fail("Failed to generate key");
    return PkeyPtr(raw);
}

}  // namespace

KeyMaterial::~KeyMaterial() { OPENSSL_cleanse(private_key_pem.data(), private_key_pem.size()); }

util::Expected<KeyMaterial, command::CommandError> make_key_material(std::string_view comment) {
    auto key = generate_ed25519();
    if (!key) return util::unexpected(std::move(key).error());

    Seed seed;
    size_t seed_len = seed.bytes.size();
    uint32_t check = 0;
    if (EVP_PKEY_get_raw_private_key(key->get(), seed.bytes.data(), &seed_len) <= 0 || seed_len != seed.bytes.size() ||
        RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check) <= 0)
        return fail("Failed to format private key");

    Ed25519Bytes pub{};
    size_t pub_len = pub.size();
    if (EVP_PKEY_get_raw_public_key(key->get(), pub.data(), &pub_len) <= 0 || pub_len != pub.size())
        return fail("Failed to format public key");

    KeyMaterial out;
    out.private_key_pem = openssh_private_key(seed.bytes, pub, check);
    out.public_key_line = fmt::format("{} {}\n", openssh_public_key(pub), comment);
    out.fingerprint = sha256_fingerprint(pub);
    return out;
}

}  // namespace ssh
