/*
 * Exercises profiles on real temporary folders: key checks, switching, deletion, the one-time move
 * of older repositories into a profile, and reading the origin from a git config. Most tests go
 * through set_profile, which on success leaves a profile folder, the .migrated marker and a
 * current profile in the shared state. They compare that state with the files on disk and the
 * captured log, because a switch can succeed while saving the registry fails.
 */
#include <gtest/gtest.h>

#include "workspace/migrate.h"
#include "workspace/path_guard.h"
#include "workspace/registry.h"
#include "workspace/repos.h"
#include "workspace/state.h"
#include "workspace/test_support.h"

using namespace workspace;
using command::CommandError;
using testsupport::read_text;
using testsupport::TempDir;
using testsupport::write_text;
namespace fs = std::filesystem;

TEST(ProfileKey, Table) {
    const std::string ok[] = {"local", "dev-" + std::string(64, 'a'), "dev-production-1", "production-u_1-X",
                              "production-7"};
    // The limit of 64 applies to the part after dev-, so 64 letters pass above and 65 fail here.
    // \xC3\xA9 is one non-ASCII letter in UTF-8 and is refused, as are dots, slashes and an empty
    // suffix.
    const std::string bad[] = {"production-", "dev-", "dev-" + std::string(65, 'a'), "dev-a.b", "dev-\xC3\xA9",
                               "Local", "DEV-7", "", "local2", "../x", "dev-a/b"};
    for (const auto& k : ok) EXPECT_TRUE(check_profile_key(k)) << k;
    for (const auto& k : bad) {
        auto r = check_profile_key(k);
        ASSERT_FALSE(r) << k;
        EXPECT_EQ(r.error(), CommandError::invalid_name("'" + k + "' is not a profile key"));
    }
}

TEST(SetProfile, NewDataFolder) {
    TempDir t;
    WorkspaceState state(t.path());
    ASSERT_TRUE(set_profile(state, "local"));
    EXPECT_TRUE(fs::is_directory(t / "profiles" / "local" / "repos"));
    EXPECT_EQ(read_text(t / "profiles" / ".migrated"), "1");
    EXPECT_FALSE(fs::exists(t / "profiles" / "local" / "workspace.json"));
    auto s = state.lock();
    ASSERT_TRUE(s->profile);
    EXPECT_EQ(s->profile->key, "local");
    EXPECT_EQ(s->profile->dir, t / "profiles" / "local");
}

TEST(SetProfile, SameKeyChangesNothingOtherKeyClearsOpen) {
    TempDir t;
    WorkspaceState state(t.path());
    ASSERT_TRUE(set_profile(state, "local"));
    state.lock()->profile->open = OpenRepository{"id", t.path()};
    // The folder is deleted without telling the state. If a second call with the same key did the
    // work again, the folder would reappear; its absence and the surviving open repository show
    // that the call changes neither.
    fs::remove_all(t / "profiles" / "local");
    ASSERT_TRUE(set_profile(state, "local"));
    EXPECT_TRUE(state.lock()->profile->open);
    EXPECT_FALSE(fs::exists(t / "profiles" / "local"));

    // Switching away and back leaves no open repository, although the key is local again.
    ASSERT_TRUE(set_profile(state, "dev-1"));
    ASSERT_TRUE(set_profile(state, "local"));
    EXPECT_FALSE(state.lock()->profile->open);
}

TEST(SetProfile, RefusedKeyOrFolderKeepsState) {
    TempDir t;
    WorkspaceState state(t.path());
    ASSERT_TRUE(set_profile(state, "local"));
    EXPECT_EQ(set_profile(state, "Local").error().kind(), CommandError::Kind::InvalidName);
    // A plain file occupies the path, so creating the folder fails with a system error whose
    // number appears in the text. The failed switch must leave local as the current profile.
    write_text(t / "profiles" / "dev-x", "a file where the folder goes");
    auto r = set_profile(state, "dev-x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CommandError::Kind::FailedToCreateDirectory);
    EXPECT_NE(r.error().text().find("(os error "), std::string::npos);
    EXPECT_EQ(state.lock()->profile->key, "local");
}

TEST(DeleteProfile, Cases) {
    TempDir t;
    WorkspaceState state(t.path());
    ASSERT_TRUE(set_profile(state, "dev-a"));
    ASSERT_TRUE(set_profile(state, "dev-b"));
    state.lock()->profile->open = OpenRepository{"id", t.path()};
    // dev-b is current at this point. The file makes the folder of dev-a non-empty, so deleting it
    // has to be recursive.
    write_text(t / "profiles" / "dev-a" / "repos" / "f", "x");

    EXPECT_EQ(delete_profile(state, "local").error(),
              CommandError::workspace("The device's own workspace can't be deleted."));
    EXPECT_EQ(delete_profile(state, "nope").error().kind(), CommandError::Kind::InvalidName);

    // Another profile: the current one and its open repository stay.
    ASSERT_TRUE(delete_profile(state, "dev-a"));
    EXPECT_FALSE(fs::exists(t / "profiles" / "dev-a"));
    EXPECT_TRUE(state.lock()->profile->open);
    // A profile without a folder.
    EXPECT_TRUE(delete_profile(state, "dev-never"));
    // The current profile: the state has none afterwards.
    ASSERT_TRUE(delete_profile(state, "dev-b"));
    EXPECT_FALSE(state.lock()->profile);
    EXPECT_EQ(list_entries(state).error(), CommandError::no_profile());
    EXPECT_TRUE(fs::exists(t / "profiles" / ".migrated"));
}

namespace {
void make_legacy_repo(const fs::path& dir, const std::string& config = "[core]\n") {
    fs::create_directories(dir / ".git");
    write_text(dir / ".git" / "config", config);
    write_text(dir / "README.md", "hello");
}
}  // namespace

TEST(Migration, MovesAndRegistersInByteOrder) {
    TempDir t;
    make_legacy_repo(t / "my-app");
    // The CRLF line ends, the user and password and the .git suffix must all be gone from the
    // remote expected below.
    make_legacy_repo(t / "My App",
                     "[core]\n\tbare = false\r\n[remote \"origin\"]\r\n\turl = https://me:pw@git.example.com/team/app.git\r\n");
    make_legacy_repo(t / "3F2A9C1B-0D4E-4A5B-9C8D-7E6F5A4B3C2D");
    make_legacy_repo(t / "{3F2A9C1B-0D4E-4A5B-9C8D-7E6F5A4B3C2D}");
    fs::create_directories(t / "plain-folder");           // no .git
    make_legacy_repo(t / "profiles-not");                 // a real one, named close to profiles
    // This folder has no .git of its own, so it is not migrated, and neither is the repository
    // nested in it: the search covers direct children of the data folder only.
    fs::create_directories(t / "elsewhere");
    make_legacy_repo(t / "elsewhere" / "target");
    fs::create_directory_symlink(t / "elsewhere" / "target", t / "zz-link");  // a link is left alone
    write_text(t / "file.txt", "x");

    testsupport::LogCapture log;
    WorkspaceState state(t.path());
    ASSERT_TRUE(set_profile(state, "local"));

    const fs::path profile = t / "profiles" / "local";
    Registry r = load_registry(profile);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : r.repos) got.emplace_back(e.name, e.location.as_managed()->slug);
    // Folders are taken in byte order: '3' (0x33), 'M' (0x4D), 'm' (0x6D), 'p' (0x70), '{' (0x7B).
    // My App therefore claims the slug my-app first, and the folder my-app gets my-app-2. A folder
    // named by an identifier is shown by its first eight characters, which are 3F2A9C1B or,
    // counting the brace, {3F2A9C1. The slug drops the brace, and 3f2a9c1 differs from 3f2a9c1b,
    // so it needs no number.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Untitled project 3F2A9C1B", "untitled-project-3f2a9c1b"},
        {"My App", "my-app"},
        {"my-app", "my-app-2"},
        {"profiles-not", "profiles-not"},
        {"Untitled project {3F2A9C1", "untitled-project-3f2a9c1"},
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(r.repos[1].remote, (Remote{"git.example.com", "team/app", "https://git.example.com/team/app"}));
    EXPECT_FALSE(r.repos[2].remote);
    EXPECT_EQ(read_text(profile / "repos" / "my-app" / "README.md"), "hello");
    EXPECT_FALSE(fs::exists(t / "My App"));
    EXPECT_TRUE(fs::exists(t / "plain-folder"));
    EXPECT_TRUE(fs::is_symlink(t / "zz-link"));
    EXPECT_TRUE(fs::exists(t / "file.txt"));
    EXPECT_EQ(read_text(t / "profiles" / ".migrated"), "1");
    EXPECT_TRUE(log.contains("vorel_lib::workspace::migrate: Migrated My App to my-app"));
    EXPECT_TRUE(log.contains("vorel_lib::workspace: Migrated 5 repos into profile local"));

    // Never again for this data folder, also for another profile.
    make_legacy_repo(t / "later");
    ASSERT_TRUE(set_profile(state, "dev-1"));
    EXPECT_TRUE(fs::exists(t / "later"));
}

TEST(Migration, FailedSaveLeavesNoMarker) {
    TempDir t;
    make_legacy_repo(t / "app");
    testsupport::LogCapture log;
    WorkspaceState state(t.path());
    {
        // Writes of more than a few bytes fail with EFBIG, so the registry save fails
        // while the one-byte marker could still be written.
        testsupport::FileSizeLimit limit(4);
        // The switch reports success although the registry can't be saved. The move must not copy
        // file contents, since the five bytes of README.md would already exceed the limit of four.
        ASSERT_TRUE(set_profile(state, "local"));
    }
    EXPECT_TRUE(fs::exists(t / "profiles" / "local" / "repos" / "app" / "README.md"));
    EXPECT_FALSE(fs::exists(t / "profiles" / "local" / "workspace.json"));
    EXPECT_FALSE(fs::exists(t / "profiles" / ".migrated"));
    EXPECT_TRUE(log.contains("vorel_lib::workspace::migrate: Couldn't register migrated repos: Couldn't save the workspace: "));
    EXPECT_TRUE(log.contains("vorel_lib::workspace: Migrated 1 repos into profile local"));

    // The next change of profile runs it again over what is left: nothing to move now.
    ASSERT_TRUE(set_profile(state, "dev-1"));
    EXPECT_TRUE(fs::exists(t / "profiles" / ".migrated"));
}

TEST(ReadOrigin, Table) {
    TempDir t;
    // Only a url in the section spelled exactly [remote "origin"] counts. Other keys such as fetch
    // are skipped, the next section header ends the search, and a urlx line gives no remote even
    // though a valid url follows. A git@ address, a url without a value and bytes that are not
    // UTF-8 also give no remote.
    struct Case {
        const char* config;
        std::optional<Remote> want;
    } cases[] = {
        {"[remote \"origin\"]\n  url = https://u@h.example/team/app.git\n",
         Remote{"h.example", "team/app", "https://h.example/team/app"}},
        {"[remote \"upstream\"]\nurl = https://h/a/b\n[remote \"origin\"]\nfetch = x\nurl=https://h/c/d\n",
         Remote{"h", "c/d", "https://h/c/d"}},
        {"[remote \"upstream\"]\nurl = https://h/a/b\n", std::nullopt},
        {"[Remote \"origin\"]\nurl = https://h/a/b\n", std::nullopt},
        {"[remote \"origin\"]\nurl = git@h:a/b.git\n", std::nullopt},
        {"[remote \"origin\"]\nurlx = https://h/a/b\nurl = https://h/c/d\n", std::nullopt},
        {"[remote \"origin\"]\n[core]\nurl = https://h/a/b\n", std::nullopt},
        {"[remote \"origin\"]\nurl\n", std::nullopt},
        {"[remote \"origin\"]\nurl = https://h/\xFF\n", std::nullopt},
    };
    for (const auto& c : cases) {
        write_text(t / "config", c.config);
        EXPECT_EQ(read_origin_remote(t / "config"), c.want) << c.config;
    }
    // A missing file gives the same answer as a config without an origin.
    EXPECT_EQ(read_origin_remote(t / "missing"), std::nullopt);
}
