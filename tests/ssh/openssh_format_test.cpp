#include "ssh/crypto_handles.h"
#include "ssh/openssh_format.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "test_support.h"

namespace {

using ssh::Ed25519Bytes;
using ssh_test::TempDir;

std::string base64_decode(const std::string& text) {
    std::string out(text.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return {};
    size_t pad = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

// The base64 body lines of an armoured private key, between the begin and end lines.
std::vector<std::string> armour_lines(const std::string& pem) {
    std::vector<std::string> lines;
    size_t at = pem.find('\n') + 1;
    while (at < pem.size() && pem.compare(at, 5, "-----") != 0) {
        size_t end = pem.find('\n', at);
        lines.push_back(pem.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::string armour_body(const std::string& pem) {
    std::string body;
    for (const auto& line : armour_lines(pem)) body += line;
    return body;
}

// Reads the SSH wire fields of an "openssh-key-v1" file made by ssh-keygen.
struct WireReader {
    std::string data;
    size_t at = 0;
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(data[at++]);
        return v;
    }
    std::string str() {
        uint32_t n = u32();
        std::string s = data.substr(at, n);
        at += n;
        return s;
    }
};

Ed25519Bytes bytes_of(const std::string& s) {
    Ed25519Bytes b{};
    std::memcpy(b.data(), s.data(), b.size());
    return b;
}

Ed25519Bytes public_of(const Ed25519Bytes& seed) {
    ssh::CryptoPtr<EVP_PKEY> key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    Ed25519Bytes pub{};
    size_t len = pub.size();
    EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len);
    return pub;
}

// The strongest check there is: take a key that ssh-keygen made, re-encode its seed,
// public key and check integer, and get ssh-keygen's own files byte for byte.
TEST(OpensshFormat, ReencodesSshKeygenKeyByteForByte) {
    TempDir dir;
    const auto key = dir.path / "k";
    auto made = ssh_test::run("ssh-keygen -q -t ed25519 -N '' -C '' -f " + ssh_test::quoted(key));
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string pem = ssh_test::read_file(key);

    WireReader r{base64_decode(armour_body(pem))};
    ASSERT_EQ(r.data.compare(0, 15, std::string("openssh-key-v1\0", 15)), 0);
    r.at = 15;
    ASSERT_EQ(r.str(), "none");
    ASSERT_EQ(r.str(), "none");
    ASSERT_EQ(r.str(), "");
    ASSERT_EQ(r.u32(), 1u);
    const std::string blob = r.str();
    WireReader section{r.str()};
    const uint32_t check = section.u32();
    ASSERT_EQ(section.u32(), check);
    ASSERT_EQ(section.str(), "ssh-ed25519");
    const Ed25519Bytes pub = bytes_of(section.str());
    const std::string priv = section.str();
    ASSERT_EQ(priv.size(), 64u);
    const Ed25519Bytes seed = bytes_of(priv.substr(0, 32));

    EXPECT_EQ(ssh::ed25519_public_blob(pub), blob);
    EXPECT_EQ(ssh::openssh_private_key(seed, pub, check), pem);
    EXPECT_EQ(ssh::openssh_public_key(pub) + " \n", ssh_test::read_file(dir.path / "k.pub"));

    auto listed = ssh_test::run("ssh-keygen -l -E sha256 -f " + ssh_test::quoted(dir.path / "k.pub"));
    ASSERT_EQ(listed.status, 0) << listed.out;
    EXPECT_EQ(listed.out.substr(4, listed.out.find(' ', 4) - 4), ssh::sha256_fingerprint(pub));
}

TEST(OpensshFormat, PrivateKeyArmourAndPadding) {
    Ed25519Bytes seed{};
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(i * 7 + 1);
    const Ed25519Bytes pub = public_of(seed);
    const std::string pem = ssh::openssh_private_key(seed, pub, 0xA1B2C3D4u);

    EXPECT_EQ(pem.rfind("-----BEGIN OPENSSH PRIVATE KEY-----\n", 0), 0u);
    EXPECT_TRUE(pem.ends_with("\n-----END OPENSSH PRIVATE KEY-----\n"));
    EXPECT_EQ(pem.find('\r'), std::string::npos);
    const auto lines = armour_lines(pem);
    ASSERT_FALSE(lines.empty());
    for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 70u) << i;
    EXPECT_GT(lines.back().size(), 0u);
    EXPECT_LE(lines.back().size(), 70u);
    const std::string body = armour_body(pem);

    WireReader r{base64_decode(body)};
    r.at = 15;
    for (int i = 0; i < 3; ++i) r.str();
    r.u32();
    r.str();
    const std::string section = r.str();
    EXPECT_EQ(r.at, r.data.size());
    ASSERT_EQ(section.size() % 8, 0u);
    // check, check, type, public, private, empty comment, then 1, 2, 3, ...
    const size_t used = 4 + 4 + (4 + 11) + (4 + 32) + (4 + 64) + 4;
    ASSERT_LE(used, section.size());
    for (size_t i = used; i < section.size(); ++i) EXPECT_EQ(section[i], static_cast<char>(i - used + 1));
    EXPECT_EQ(section.substr(0, 4), std::string("\xA1\xB2\xC3\xD4", 4));
}

TEST(OpensshFormat, FingerprintIsUnpaddedSha256OfBlob) {
    const Ed25519Bytes pub = public_of(Ed25519Bytes{});
    const std::string fp = ssh::sha256_fingerprint(pub);
    ASSERT_EQ(fp.rfind("SHA256:", 0), 0u);
    EXPECT_EQ(fp.size(), 7u + 43u);
    EXPECT_NE(fp.back(), '=');
    EXPECT_EQ(ssh::openssh_public_key(pub).rfind("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI", 0), 0u);
}

}  // namespace
