#include "ssh/generate_ssh_key.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "ssh/key_comment.h"
#include "ssh/key_files.h"
#include "test_support.h"

namespace {

using ssh_test::mode_of;
using ssh_test::quoted;
using ssh_test::read_file;
using ssh_test::run;
using ssh_test::TempDir;

std::string comment_for(const std::string& number) { return "e" + number + "@" + std::string(ssh::key_comment_domain()); }

TEST(GenerateSshKey, CreatesFoldersAndAPairSshKeygenAccepts) {
    TempDir tmp;
    const auto app = tmp.path / "data" / "app";  // neither exists yet
    auto info = ssh::generate_ssh_key(app, "123");
    ASSERT_TRUE(info) << info.error().display();

    const auto priv = app / ".ssh" / "id_ed25519";
    const auto pub = app / ".ssh" / "id_ed25519.pub";
    EXPECT_EQ(info->private_key_path, priv.string());
    EXPECT_EQ(info->public_key_path, pub.string());
    EXPECT_EQ(mode_of(app / ".ssh"), 0700u);
    EXPECT_EQ(mode_of(priv), 0600u);
    EXPECT_EQ(mode_of(pub), 0644u);

    const std::string line = info->public_key_content;
    EXPECT_EQ(read_file(pub), line);
    EXPECT_EQ(ssh::read_ssh_public_key(app), line);
    EXPECT_EQ(line.rfind("ssh-ed25519 ", 0), 0u);
    EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 2);
    EXPECT_TRUE(line.ends_with(" " + comment_for("123") + "\n")) << line;

    ASSERT_EQ(info->fingerprint.rfind("SHA256:", 0), 0u);
    EXPECT_EQ(info->fingerprint.size(), 7u + 43u);
    EXPECT_NE(info->fingerprint.back(), '=');

    auto listed = run("ssh-keygen -l -E sha256 -f " + quoted(pub));
    ASSERT_EQ(listed.status, 0) << listed.out;
    EXPECT_EQ(listed.out, "256 " + info->fingerprint + " " + comment_for("123") + " (ED25519)\n");

    // The private key carries no comment, so ssh-keygen derives the bare key from it;
    // an empty passphrase proves the file is not encrypted.
    auto derived = run("ssh-keygen -y -P '' -f " + quoted(priv));
    ASSERT_EQ(derived.status, 0) << derived.out;
    EXPECT_EQ(derived.out, line.substr(0, line.rfind(' ')) + "\n");

    const std::string pem = read_file(priv);
    EXPECT_EQ(pem.rfind("-----BEGIN OPENSSH PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(pem.find('\r'), std::string::npos);
    for (size_t at = 0, end; (end = pem.find('\n', at)) != std::string::npos; at = end + 1)
        EXPECT_LE(end - at, 70u);
    EXPECT_EQ(pem.back(), '\n');
}

TEST(GenerateSshKey, SecondGenerationReplacesThePair) {
    TempDir tmp;
    auto first = ssh::generate_ssh_key(tmp.path, "7");
    ASSERT_TRUE(first) << first.error().display();
    const auto priv = tmp.path / ".ssh" / "id_ed25519";
    const std::string old_pem = read_file(priv);
    // Someone loosened the old key's mode; the new key must not inherit it.
    ASSERT_EQ(::chmod(priv.c_str(), 0644), 0);

    auto second = ssh::generate_ssh_key(tmp.path, "7");
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_NE(second->fingerprint, first->fingerprint);
    EXPECT_NE(read_file(priv), old_pem);
    EXPECT_EQ(read_file(tmp.path / ".ssh" / "id_ed25519.pub"), second->public_key_content);
    EXPECT_EQ(second->public_key_content.substr(second->public_key_content.rfind(' ')),
              first->public_key_content.substr(first->public_key_content.rfind(' ')));
    EXPECT_EQ(mode_of(priv), 0600u);
    auto derived = run("ssh-keygen -y -P '' -f " + quoted(priv));
    EXPECT_EQ(derived.out, second->public_key_content.substr(0, second->public_key_content.rfind(' ')) + "\n");
}

TEST(GenerateSshKey, KeyFolderOpenToOthersIsMadePrivate) {
    TempDir tmp;
    std::filesystem::create_directories(tmp.path / ".ssh");
    ASSERT_EQ(::chmod((tmp.path / ".ssh").c_str(), 0775), 0);
    ASSERT_TRUE(ssh::generate_ssh_key(tmp.path, "1"));
    EXPECT_EQ(mode_of(tmp.path / ".ssh"), 0700u);
}

TEST(GenerateSshKey, FileInPlaceOfKeyFolderFailsWithoutWriting) {
    TempDir tmp;
    ssh_test::write_file(tmp.path / ".ssh", "not a folder");
    auto info = ssh::generate_ssh_key(tmp.path, "1");
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().kind(), command::CommandError::Kind::SshError);
    EXPECT_EQ(info.error().text(), "Failed to create directory: File exists (os error 17)");
    EXPECT_EQ(info.error().display(), "SSH Error: Failed to create directory: File exists (os error 17)");
    EXPECT_EQ(read_file(tmp.path / ".ssh"), "not a folder");
}

TEST(GenerateSshKey, UnwritablePrivateKeyLeavesNoPublicKey) {
    TempDir tmp;
    std::filesystem::create_directories(tmp.path / ".ssh" / "id_ed25519" / "inside");
    auto info = ssh::generate_ssh_key(tmp.path, "1");
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().text().rfind("Failed to write private key: ", 0), 0u) << info.error().text();
    EXPECT_NE(info.error().text().find("(os error "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(tmp.path / ".ssh" / "id_ed25519.pub"));
}

// A public key that cannot be written must not leave a new private key beside an
// old (or missing) public one: the private key file goes back to what it was.
TEST(GenerateSshKey, FailedPublicKeyWriteRestoresPrivateKey) {
    for (const bool had_pair : {true, false}) {
        SCOPED_TRACE(had_pair);
        TempDir tmp;
        const auto priv = tmp.path / ".ssh" / "id_ed25519";
        const auto pub = tmp.path / ".ssh" / "id_ed25519.pub";
        std::string old_pem;
        if (had_pair) {
            ASSERT_TRUE(ssh::generate_ssh_key(tmp.path, "1"));
            old_pem = read_file(priv);
            std::filesystem::remove(pub);
        }
        std::filesystem::create_directories(pub / "inside");

        auto info = ssh::generate_ssh_key(tmp.path, "2");
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error().text().rfind("Failed to write public key: ", 0), 0u) << info.error().text();
        if (had_pair) {
            EXPECT_EQ(read_file(priv), old_pem);
            EXPECT_EQ(mode_of(priv), 0600u);
        } else {
            EXPECT_FALSE(std::filesystem::exists(priv));
        }
    }
}

TEST(GenerateSshKey, PathTextReplacesInvalidUtf8ButFilesUseTheRealPath) {
    TempDir tmp;
    const auto app = tmp.path / "caf\xE9";
    auto info = ssh::generate_ssh_key(app, "5");
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(info->private_key_path, (tmp.path / "caf\xEF\xBF\xBD" / ".ssh" / "id_ed25519").string());
    EXPECT_EQ(info->public_key_path, info->private_key_path + ".pub");
    EXPECT_EQ(read_file(app / ".ssh" / "id_ed25519.pub"), info->public_key_content);
    // The JSON answer stays valid text.
    EXPECT_NO_THROW((void)ssh::to_json(*info));
}

TEST(GenerateKeyPair, PathWithoutFolderWritesBesideTheWorkingFolder) {
    TempDir tmp;
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path);
    auto info = ssh::generate_key_pair({"mykey", "c"});
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(info->private_key_path, "mykey");
    EXPECT_EQ(info->public_key_path, "mykey.pub");
    EXPECT_EQ(mode_of(tmp.path / "mykey"), 0600u);
}

TEST(SshKeyInfo, JsonFieldsInOrder) {
    const ssh::SshKeyInfo info{"/a/id_ed25519", "/a/id_ed25519.pub", "ssh-ed25519 AAAA e1@x\n", "SHA256:abc"};
    EXPECT_EQ(ssh::to_json(info),
              R"({"private_key_path":"/a/id_ed25519","public_key_path":"/a/id_ed25519.pub",)"
              R"("public_key_content":"ssh-ed25519 AAAA e1@x\n","fingerprint":"SHA256:abc"})");
}

TEST(KeyComment, LetterNumberAtDomain) {
    EXPECT_EQ(ssh::key_comment("0"), "e0@" + std::string(ssh::key_comment_domain()));
    EXPECT_EQ(ssh::key_comment("4294967295"), "e4294967295@" + std::string(ssh::key_comment_domain()));
    EXPECT_FALSE(ssh::key_comment_domain().empty());
}

TEST(ReadSshPublicKey, NoneWhenMissingOrNotUtf8) {
    TempDir tmp;
    EXPECT_EQ(ssh::read_ssh_public_key(tmp.path), std::nullopt);
    std::filesystem::create_directories(tmp.path / ".ssh");
    ssh_test::write_file(tmp.path / ".ssh" / "id_ed25519.pub", "ssh-ed25519 \xff\n");
    EXPECT_EQ(ssh::read_ssh_public_key(tmp.path), std::nullopt);
    ssh_test::write_file(tmp.path / ".ssh" / "id_ed25519.pub", " untrimmed \n\n");
    EXPECT_EQ(ssh::read_ssh_public_key(tmp.path), " untrimmed \n\n");
}

}  // namespace
