// Clones from a typed address through the `git` program.
#include "async_test.h"
#include "git/url_clone.h"
#include "git_fixture.h"

using namespace gitfixture;

namespace {

class UrlClone : public GitTest {
protected:
    util::Expected<void, std::string> clone(const std::string& address, const fs::path& folder) {
        return testsupport::await_sync(
            [&]() -> asio::awaitable<util::Expected<void, std::string>> { co_return co_await git::clone_url(address, folder); });
    }
};

}  // namespace

TEST(UrlTexts, NameFromAddress) {
    struct Case {
        const char* address;
        const char* name;
    } cases[] = {
        {"https://example.com/me/app.git/", "app"},
        {"git@example.com:me/app.git", "app"},
        {"git@example.com:app.git", "app"},
        {"https://example.com/", "example.com"},
        {"https://example.com/a/b.git.git", "b"},
        {"/srv/repos/thing", "thing"},
        {".git", ""},
        {"", ""},
        {"https://example.com/.git", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(git::repo_name_from_url(c.address), c.name) << c.address;
}

TEST(UrlTexts, PasswordsAreMasked) {
    struct Case {
        const char* text;
        const char* masked;
    } cases[] = {
        {"fatal: unable to access 'https://ann:s3cret@host/x.git/': 403", "fatal: unable to access 'https://ann:***@host/x.git/': 403"},
        {"https://token@host/x", "https://token@host/x"},
        {"http://a:b@h and ssh://c:d@e:22/p", "http://a:***@h and ssh://c:***@e:22/p"},
        {"no address here", "no address here"},
        {"https://host:8443/x", "https://host:8443/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(git::mask_passwords(c.text), c.masked);
}

TEST_F(UrlClone, LocalPathWithWorkingTree) {
    auto up = make_repo("up");
    commit_file(up, "a.txt", "a");
    git_cli(up, "checkout -q -b trunk");
    commit_file(up, "b.txt", "b");
    auto dest = t / "dest";
    fs::create_directories(dest);
    auto r = clone(up.string(), dest);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(git_cli(dest, "rev-parse --abbrev-ref HEAD"), "trunk");
    EXPECT_EQ(read_text(dest / "b.txt"), "b");
    EXPECT_EQ(git_cli(dest, "config remote.origin.fetch"), "+refs/heads/*:refs/remotes/origin/*");
    EXPECT_EQ(git_cli(dest, "status --porcelain"), "");

    git_cli(t.path(), "config --global clone.defaultRemoteName upstream");
    auto dest2 = t / "dest2";
    fs::create_directories(dest2);
    auto r2 = clone(up.string(), dest2);
    git_cli(t.path(), "config --global --unset clone.defaultRemoteName");
    ASSERT_TRUE(r2) << r2.error();
    EXPECT_EQ(git_cli(dest2, "remote"), "upstream");
    EXPECT_EQ(git_cli(dest2, "config remote.upstream.fetch"), "+refs/heads/*:refs/remotes/upstream/*");
}

TEST_F(UrlClone, FailuresLeaveNoFolder) {
    testsupport::LogCapture logs;
    auto dest = t / "dest";
    fs::create_directories(dest);
    auto missing = clone((t / "no-such-repo").string(), dest);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("Failed to fetch and checkout: ", 0), 0u) << missing.error();
    EXPECT_NE(missing.error().find("no-such-repo"), std::string::npos) << missing.error();
    EXPECT_FALSE(fs::exists(dest));

    fs::create_directories(dest);
    EXPECT_EQ(clone(std::string("https://host/a\0b", 16), dest).error(),
              "Failed to prepare fetch: the address contains a NUL character");
    EXPECT_EQ(clone("https://host/a\nb", dest).error(), "Failed to prepare fetch: the address contains a control character");
    EXPECT_TRUE(logs.contains("vorel_lib::git::clone: Failed to prepare fetch: the address contains a NUL character"));

    // An option-looking address is an address, not an option.
    auto dashed = clone("--upload-pack=touch /tmp/vorel-pwned", dest);
    ASSERT_FALSE(dashed);
    EXPECT_FALSE(fs::exists("/tmp/vorel-pwned"));

    auto pw = clone("http://ann:s3cret@127.0.0.1:1/x.git", t / "dest3");
    ASSERT_FALSE(pw);
    EXPECT_EQ(pw.error().find("s3cret"), std::string::npos) << pw.error();
}
