/*
 * Checks the text rules behind project names, folder slugs, remote URLs and UUID parsing. Most
 * tests are tables of input and expected result, with the input streamed into the failure message
 * so the bad row can be found. The slug tests need a temporary folder, because a slug must be free
 * both among the registry entries and in the repos folder on disk.
 */
#include <gtest/gtest.h>

#include "workspace/names.h"
#include "workspace/registry.h"
#include "workspace/test_support.h"

using namespace workspace;
using testsupport::TempDir;

TEST(ValidateProjectName, TrimsAndCountsScalars) {
    EXPECT_EQ(validate_project_name("  My App \t").value(), "My App");
    EXPECT_EQ(validate_project_name("\xE3\x80\x80name\xE2\x80\x83").value(), "name");  // ideographic/em space
    // The limit of 100 counts characters, so these pass although a byte count would refuse them.
    std::string hundred_two_byte;
    for (int i = 0; i < 100; ++i) hundred_two_byte += "\xC3\xA9";  // é, 200 bytes
    EXPECT_TRUE(validate_project_name(hundred_two_byte));
    EXPECT_TRUE(validate_project_name(std::string(100, 'a')));
}

TEST(ValidateProjectName, RefusesWithOneText) {
    // Tabs are trimmed at the ends but refused inside a name. The z after \x85 is no hex digit, so
    // the escape ends there.
    const char* bad[] = {"", "    ", "a\tb", "a\x7f", "a\xC2\x85z" /* U+0085 is a control */};
    for (const char* name : bad) {
        auto r = validate_project_name(name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(), command::CommandError::invalid_name("Give the project a name of up to 100 characters."));
    }
    EXPECT_FALSE(validate_project_name(std::string(101, 'a')));
}

// Letters are lowercased and a run of other characters becomes one hyphen, while inner dots and
// underscores stay. Separators at the ends go, and an empty result becomes "project". The cut at
// 64 comes before the last trim: 63 a's plus a hyphen fill the 64, then the hyphen is dropped,
// leaving 63.
TEST(Slugify, Table) {
    TempDir t;
    struct Case {
        std::string name, slug;
    } cases[] = {
        {"My Project!", "my-project"},
        {"\xC3\x9C" "ber Caf\xC3\xA9", "ber-caf"},
        {"__init__", "init"},
        {"a  --  b", "a-b"},
        {"a..b", "a..b"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "project"},
        {"....", "project"},
        {"  Trim Me  ", "trim-me"},
        {"x_._y", "x_._y"},
        {std::string(63, 'a') + " " + std::string(10, 'b'), std::string(63, 'a')},
        {std::string(70, 'z'), std::string(64, 'z')},
    };
    for (const auto& c : cases) EXPECT_EQ(slugify_unique(t.path(), {}, c.name), c.slug) << c.name;
}

TEST(Slugify, UniqueAgainstEntriesAndDisk) {
    TempDir t;
    std::vector<WorkspaceRepo> entries = {new_workspace_repo("My Project", Location::managed("my-project"), {}),
                                          new_workspace_repo("Linked", Location::linked("/x/linked"), {})};
    EXPECT_EQ(slugify_unique(t.path(), entries, "My Project"), "my-project-2");
    // The entry holds my-project and this folder holds my-project-2, so the next free number is 3.
    std::filesystem::create_directories(t / "repos" / "my-project-2");
    EXPECT_EQ(slugify_unique(t.path(), entries, "My Project"), "my-project-3");
    // A linked entry takes no slug.
    EXPECT_EQ(slugify_unique(t.path(), entries, "Linked"), "linked");
    // A long base gets its suffix after the cut.
    std::filesystem::create_directories(t / "repos" / std::string(64, 'q'));
    // The 80 letters are cut to 64 and that name is taken on disk, so the result is 66 characters
    // long.
    EXPECT_EQ(slugify_unique(t.path(), {}, std::string(80, 'q')), std::string(64, 'q') + "-2");
}

TEST(ManagedRepoPath, OnlyPlainNames) {
    const std::filesystem::path profile = "/data/profiles/local";
    EXPECT_EQ(managed_repo_path(profile, "my-app"), profile / "repos" / "my-app");
    // A bad slug gives a fixed name under repos, so a path never climbs out of it. The explicit
    // length 3 keeps the zero byte in the last string.
    for (const std::string& slug : std::vector<std::string>{"..", ".", "", "a\\b", "C:", "a/b", "/etc", std::string("a\0b", 3)})
        EXPECT_EQ(managed_repo_path(profile, slug), profile / "repos" / ".invalid-slug") << slug;
}

TEST(ParseRemoteUrl, Table) {
    struct Case {
        const char* url;
        // Empty when the URL gives no remote: another scheme, or no host or path left once user
        // info, slashes and .git are taken off. The port stays in the host.
        std::optional<Remote> want;
    } cases[] = {
        {"https://user:pw@git.example.com:8443/team/app.git",
         Remote{"git.example.com:8443", "team/app", "https://git.example.com:8443/team/app"}},
        {"https://h/team/app.git/", Remote{"h", "team/app", "https://h/team/app"}},
        {"https://h/team/app.git.git", Remote{"h", "team/app", "https://h/team/app"}},
        {"http://h/group/sub/repo", Remote{"h", "group/sub/repo", "http://h/group/sub/repo"}},
        {"https://h//a//", Remote{"h", "a", "https://h/a"}},
        {"https://h/a?x=1#f", Remote{"h", "a?x=1#f", "https://h/a?x=1#f"}},
        {"https://h/", std::nullopt},
        {"https://h///", std::nullopt},
        {"https://h/.git", std::nullopt},
        {"https://user@/a/b", std::nullopt},
        {"https://h", std::nullopt},
        {"HTTPS://h/a/b", std::nullopt},
        {"ssh://git@h/a/b", std::nullopt},
        {"git@h:a/b.git", std::nullopt},
        {"file:///srv/a.git", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_remote_url(c.url), c.want) << c.url;
}

#include "util/uuid.h"

TEST(LegacyNames, UuidForms) {
    const char* yes[] = {"3F2A9C1B0D4E4A5B9C8D7E6F5A4B3C2D", "3f2a9c1b-0d4e-4a5b-9c8d-7e6f5a4b3c2d",
                         "{3F2A9C1B-0D4E-4A5B-9C8D-7E6F5A4B3C2D}", "URN:UUID:3f2a9c1b-0d4e-4a5b-9c8d-7e6f5a4b3c2d",
                         "urn:uuid:3f2a9c1b-0d4e-4a5b-9c8d-7e6f5a4b3c2d"};
    // In order: one digit short, no UUID at all, wrong separators, a brace left open, and a G
    // among the hex digits.
    const char* no[] = {"3F2A9C1B-0D4E-4A5B-9C8D-7E6F5A4B3C2", "my-app", "3F2A9C1B_0D4E_4A5B_9C8D_7E6F5A4B3C2D",
                        "{3F2A9C1B-0D4E-4A5B-9C8D-7E6F5A4B3C2D", "3G2A9C1B0D4E4A5B9C8D7E6F5A4B3C2D"};
    for (const char* s : yes) EXPECT_TRUE(util::Uuid::parse(s).has_value()) << s;
    for (const char* s : no) EXPECT_FALSE(util::Uuid::parse(s).has_value()) << s;
}
