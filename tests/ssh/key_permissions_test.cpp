#include "ssh/key_permissions.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(SetPrivateKeyPermissions, AnyStartingModeEndsOwnerReadWrite) {
    ssh_test::TempDir tmp;
    const auto key = tmp.path / "id_ed25519";
    ssh_test::write_file(key, "k");
    for (const mode_t start : {0400, 0600, 0644, 0777, 0000}) {
        ASSERT_EQ(::chmod(key.c_str(), start), 0);
        EXPECT_EQ(ssh::set_private_key_permissions(key), std::nullopt) << std::oct << start;
        EXPECT_EQ(ssh_test::mode_of(key), 0600u) << std::oct << start;
    }
}

TEST(SetPrivateKeyPermissions, MissingFileIsAMetadataError) {
    ssh_test::TempDir tmp;
    auto failed = ssh::set_private_key_permissions(tmp.path / "absent");
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, command::CommandError::ssh(
                           "Failed to get private key metadata: No such file or directory (os error 2)"));
}

}  // namespace
