/*
 * Runs the operations on the project list against a temporary folder: list, open, link, locate,
 * rename, remove and set a remote. Results are checked in two places, the registry file, which is
 * read again from disk, and the open repository held in the state. A managed project takes two
 * steps: reserve_managed_folder makes the folder and picks its slug, then register_managed_repo
 * adds the entry. Several tests use a second state without a profile to show which error comes
 * first.
 */
#include <gtest/gtest.h>

#include <deque>

#include "workspace/managed.h"
#include "workspace/path_guard.h"
#include "workspace/registry.h"
#include "workspace/repos.h"
#include "workspace/test_support.h"

using namespace workspace;
using command::CommandError;
using testsupport::read_text;
using testsupport::TempDir;
using testsupport::write_text;
namespace fs = std::filesystem;

namespace {

// Plays the folder dialog from a script. Answers are handed out in order, and an empty one means
// that the user cancelled.
class FakePicker : public FolderPicker {
public:
    std::deque<std::optional<fs::path>> answers;
    int calls = 0;
    std::optional<fs::path> pick() override {
        ++calls;
        // front() on an empty deque is undefined behaviour, so a test has to queue at least one
        // answer for each expected call.
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
};

// Starts each test with the profile "local" set. The helpers work on that profile's registry file
// directly, so a test can prepare or inspect it without going through the operations under test.
class Repos : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(set_profile(state, "local")); }
    fs::path profile() const { return t / "profiles" / "local"; }
    Registry registry() const { return load_registry(profile()); }
    void save(const Registry& r) { ASSERT_TRUE(save_workspace_file(profile(), r)); }
    // Appends an entry without using link_folder, which would return the existing entry for a
    // folder already linked and would refuse one that does not exist. It also lets the caller fix
    // both times, which the ordering checks depend on.
    WorkspaceRepo add_linked(const std::string& name, const fs::path& folder, const std::string& when) {
        Registry r = registry();
        auto e = new_workspace_repo(name, Location::linked(folder.string()), std::nullopt);
        e.added_at = e.last_opened_at = when;
        r.repos.push_back(e);
        save(r);
        return e;
    }

    TempDir t;
    WorkspaceState state{t.path()};
};

}  // namespace

TEST_F(Repos, ListEmptyAndOrdered) {
    EXPECT_TRUE(list_entries(state).value().empty());
    EXPECT_EQ(to_json(list_entries(state).value()), "[]");
    fs::create_directories(t / "f");
    // Added out of order on purpose, so the expected list cannot come from the file's order alone.
    add_linked("gamma", t / "f", "2024-01-01T00:00:00+00:00");
    add_linked("Beta", t / "f", "2024-01-01T00:00:00+00:00");
    add_linked("beta", t / "f", "2024-01-01T00:00:00+00:00");
    add_linked("alpha", t / "f", "2024-01-01T00:00:00+00:00");
    add_linked("newest", t / "gone", "2024-02-01T00:00:00+00:00");
    auto list = list_entries(state).value();
    std::vector<std::string> names;
    for (const auto& v : list) names.push_back(v.repo.name);
    // The latest opening time comes first, and equal times are ordered by name without regard to
    // case: alpha goes before Beta, where a byte comparison would put the capital first.
    EXPECT_EQ(names, (std::vector<std::string>{"newest", "alpha", "Beta", "beta", "gamma"}));
    // An entry whose folder is gone stays in the list and is only marked.
    EXPECT_TRUE(list[0].missing);
    EXPECT_FALSE(list[1].missing);
}

TEST_F(Repos, OpenDetectsRunnerAndProjectFolder) {
    fs::create_directories(t / "app" / ".brm");
    write_text(t / "app" / "package.json", "{}");
    write_text(t / "app" / "Cargo.toml", "");
    fs::create_directories(t / "plain");
    write_text(t / "plain" / ".brm", "a file does not count");
    auto app = add_linked("app", t / "app", "2024-01-01T00:00:00+00:00");
    auto plain = add_linked("plain", t / "plain", "2024-01-01T00:00:00+00:00");

    auto info = open_repo(state, app.id);
    ASSERT_TRUE(info);
    // The folder has both package.json and Cargo.toml, and the Node.js marker wins.
    EXPECT_EQ(info->runner, Runner::NodeJs);
    EXPECT_TRUE(info->is_brelmont_project);
    EXPECT_FALSE(info->entry.missing);
    EXPECT_NE(info->entry.repo.last_opened_at, app.last_opened_at);
    // The new opening time is in the returned entry and also saved, so it survives a reload.
    EXPECT_EQ(registry().repos[0].last_opened_at, info->entry.repo.last_opened_at);
    // The stored root is the canonical path, so links in the temporary folder's own path are
    // already resolved.
    EXPECT_EQ(current_repo(state).value()->root, fs::canonical(t / "app"));
    const std::string json = to_json(*info);
    // The runner is sent as a number: 0 for NodeJs here and 255 for Monorepo below, which is the
    // answer when the folder has neither marker file.
    EXPECT_NE(json.find("},\"runner\":0,\"is_brelmont_project\":true}"), std::string::npos) << json;
    EXPECT_EQ(json.rfind("{\"entry\":{\"repo\":{", 0), 0u);

    auto info2 = open_repo(state, plain.id).value();
    EXPECT_EQ(info2.runner, Runner::Monorepo);
    EXPECT_FALSE(info2.is_brelmont_project);
    EXPECT_NE(to_json(info2).find("\"runner\":255"), std::string::npos);
    // On equal times app would come first by name, so this holds only if the second opening got a
    // later time.
    EXPECT_EQ(list_entries(state).value()[0].repo.name, "plain");
}

TEST_F(Repos, OpenFailures) {
    auto gone = add_linked("Gone", t / "gone", "2024-01-01T00:00:00+00:00");
    EXPECT_EQ(open_repo(state, gone.id).error(), CommandError::repo_missing("Gone"));
    // A failed open leaves the old time, so a missing project does not move up the list.
    EXPECT_EQ(registry().repos[0].last_opened_at, "2024-01-01T00:00:00+00:00");
    std::string upper = gone.id;
    // Passing a negative char to toupper is undefined, hence the cast to unsigned char first. The
    // id in capitals is then not found, because ids are compared exactly.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(open_repo(state, upper).error(), CommandError::repo_not_found(upper));
    WorkspaceState none(t.path());
    EXPECT_EQ(open_repo(none, gone.id).error(), CommandError::no_profile());
}

TEST_F(Repos, LinkFolder) {
    fs::create_directories(t / "  spaced  ");
    fs::create_directories(t / std::string(101, 'n'));
    fs::create_directories(t / "Proj");
    FakePicker picker;
    // One answer for each call below, in the same order.
    picker.answers = {std::nullopt, t / "Proj", t / "Proj", t / "Proj/", t / "  spaced  ", t / std::string(101, 'n'),
                      t / "missing"};
    EXPECT_EQ(workspace_link_folder(state, picker).value(), std::nullopt);  // cancelled
    auto first = workspace_link_folder(state, picker).value();
    auto again = workspace_link_folder(state, picker).value();
    ASSERT_TRUE(first && again);
    // Picking a folder that is already linked returns its entry and adds nothing.
    EXPECT_EQ(first->repo.id, again->repo.id);
    EXPECT_EQ(first->repo.name, "Proj");
    // Path texts are compared byte for byte: a trailing separator makes a second entry.
    auto other = workspace_link_folder(state, picker).value();
    EXPECT_NE(other->repo.id, first->repo.id);
    // The name still comes out as Proj although the path ends in a slash and so has an empty last
    // part.
    EXPECT_EQ(other->repo.name, "Proj");
    EXPECT_EQ(workspace_link_folder(state, picker).value()->repo.name, "spaced");
    // A folder name of 101 characters is over the limit for project names, so the fixed name
    // Folder is used and the link still succeeds.
    EXPECT_EQ(workspace_link_folder(state, picker).value()->repo.name, "Folder");
    auto missing = workspace_link_folder(state, picker);
    EXPECT_EQ(missing.error(), CommandError::workspace((t / "missing").string() + " is not a folder"));
    // Proj, Proj/, spaced and Folder. The cancelled, the repeated and the missing pick added
    // nothing.
    EXPECT_EQ(registry().repos.size(), 4u);
    EXPECT_EQ(registry().repos.back().name, "Folder");

    // The root folder has no last part to take a name from, so the path itself becomes the name.
    EXPECT_EQ(link_folder(state, "/", std::nullopt).value().repo.name, "/");
}

TEST_F(Repos, LinkBesideManagedAndWithoutProfile) {
    auto reserved = reserve_managed_folder(state, "Mine").value();
    auto managed = register_managed_repo(state, "Mine", reserved.slug, std::nullopt).value();
    auto linked = link_folder(state, reserved.path, std::nullopt).value();
    // The search for an existing entry does not match managed ones, so the same folder can be
    // listed twice, once as each kind.
    EXPECT_NE(linked.repo.id, managed.repo.id);
    EXPECT_EQ(registry().repos.size(), 2u);

    WorkspaceState none(t.path());
    FakePicker picker;
    // Three answers that show the order of the checks: a cancel ends the call before anything is
    // checked, a real folder gets as far as the missing profile, and a path that is no folder is
    // refused before the profile is looked at.
    picker.answers = {std::nullopt, t.path(), t / "nope"};
    EXPECT_EQ(workspace_link_folder(none, picker).value(), std::nullopt);
    EXPECT_EQ(workspace_link_folder(none, picker).error(), CommandError::no_profile());
    EXPECT_EQ(workspace_link_folder(none, picker).error().kind(), CommandError::Kind::Workspace);
}

TEST_F(Repos, LocateTurnsManagedIntoLinkedAndClosesIt) {
    auto reserved = reserve_managed_folder(state, "Managed").value();
    auto entry = register_managed_repo(state, "Managed", reserved.slug, std::nullopt).value();
    ASSERT_TRUE(open_repo(state, entry.repo.id));
    fs::create_directories(t / "new-place");
    FakePicker picker;
    picker.answers = {std::nullopt, t / "new-place", t / "new-place"};
    // The picker runs before the id is looked up, so a cancel gives an empty result even for an
    // unknown id. With a folder picked, the same id is an error, as the last check shows.
    EXPECT_EQ(workspace_locate(state, picker, "no-such-id").value(), std::nullopt);
    EXPECT_TRUE(current_repo(state).value());
    auto view = workspace_locate(state, picker, entry.repo.id).value();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->repo.location, Location::linked((t / "new-place").string()));
    EXPECT_EQ(view->repo.name, "Managed");
    EXPECT_TRUE(fs::is_directory(reserved.path));  // the old folder stays
    // The open root was the old folder, so locating closes the repository. The new folder is
    // refused by the guard until the project is opened again.
    EXPECT_EQ(current_repo(state).value(), std::nullopt);
    EXPECT_EQ(resolve_in_workspace(state, (t / "new-place").string(), true).error().kind(),
              CommandError::Kind::OutsideWorkspace);
    EXPECT_EQ(workspace_locate(state, picker, "no-such-id").error(), CommandError::repo_not_found("no-such-id"));
}

TEST_F(Repos, Rename) {
    auto reserved = reserve_managed_folder(state, "Old").value();
    auto e = register_managed_repo(state, "Old", reserved.slug, std::nullopt).value();
    auto v = rename_repo(state, e.repo.id, "  New name  ").value();
    EXPECT_EQ(v.repo.name, "New name");
    // Only the shown name changes. The slug and the folder keep the text from the first name, so
    // paths already in use stay valid.
    EXPECT_EQ(v.repo.location, Location::managed("old"));
    EXPECT_TRUE(fs::is_directory(profile() / "repos" / "old"));
    EXPECT_TRUE(rename_repo(state, e.repo.id, std::string(100, 'x')));
    for (const std::string& bad : std::vector<std::string>{"", "   ", "a\nb", std::string(101, 'x')})
        EXPECT_EQ(rename_repo(state, e.repo.id, bad).error().kind(), CommandError::Kind::InvalidName);
    const auto before = read_text(profile() / "workspace.json");
    EXPECT_EQ(rename_repo(state, "nope", "x").error(), CommandError::repo_not_found("nope"));
    // A failed rename leaves the file unchanged byte for byte.
    EXPECT_EQ(read_text(profile() / "workspace.json"), before);
    WorkspaceState none(t.path());
    // The state has no profile either, so this shows that the name is checked first.
    EXPECT_EQ(rename_repo(none, "x", "").error().kind(), CommandError::Kind::InvalidName);
}

TEST_F(Repos, Remove) {
    fs::create_directories(t / "linked");
    auto linked = link_folder(state, t / "linked", std::nullopt).value();
    auto reserved = reserve_managed_folder(state, "Made").value();
    write_text(reserved.path / "f", "x");
    fs::create_directories(reserved.path / ".git" / "objects" / "ab");
    write_text(reserved.path / ".git" / "objects" / "ab" / "cd", "obj");
    fs::permissions(reserved.path / ".git" / "objects" / "ab" / "cd", fs::perms::owner_read);
    // Takes write permission off the folder as Git objects have it taken off their files. Deleting
    // an entry needs write access to its folder, so without root rights the removal has to give
    // that back before it can empty the folder.
    fs::permissions(reserved.path / ".git" / "objects" / "ab", fs::perms::owner_read | fs::perms::owner_exec);
    // A link to a folder with a file in it: a removal that followed links would delete keep as
    // well.
    fs::create_directory_symlink(t / "linked", reserved.path / "link-out");
    write_text(t / "linked" / "keep", "keep");
    auto made = register_managed_repo(state, "Made", reserved.slug, std::nullopt).value();
    ASSERT_TRUE(open_repo(state, made.repo.id));

    // Asking to delete a linked folder is refused as a whole. The entry is not dropped either,
    // which the count of 2 confirms.
    EXPECT_EQ(remove_repo(state, linked.repo.id, true).error(),
              CommandError::workspace(
                  "Only projects Vorel created can be deleted from disk. Remove it from the list instead."));
    EXPECT_EQ(registry().repos.size(), 2u);
    EXPECT_EQ(remove_repo(state, "nope", false).error(), CommandError::repo_not_found("nope"));

    ASSERT_TRUE(remove_repo(state, made.repo.id, true));
    EXPECT_FALSE(fs::exists(reserved.path));
    EXPECT_EQ(read_text(t / "linked" / "keep"), "keep");  // the link inside was not followed
    // The removed project was the open one, so it must be closed too, or the state would point at
    // a folder that no longer exists.
    EXPECT_EQ(current_repo(state).value(), std::nullopt);
    // With false only the entry goes and the folder stays on disk.
    ASSERT_TRUE(remove_repo(state, linked.repo.id, false));
    EXPECT_TRUE(fs::exists(t / "linked"));
    EXPECT_TRUE(registry().repos.empty());
}

TEST_F(Repos, RemoveManagedWhoseFolderIsGone) {
    auto reserved = reserve_managed_folder(state, "Gone").value();
    auto e = register_managed_repo(state, "Gone", reserved.slug, std::nullopt).value();
    fs::remove_all(reserved.path);
    // A folder that is already gone is no error, since the aim of the deletion is met and the
    // entry can still be removed.
    EXPECT_TRUE(remove_repo(state, e.repo.id, true));
    EXPECT_TRUE(registry().repos.empty());
}

TEST_F(Repos, ReserveDiscardRegisterAndRemote) {
    auto a = reserve_managed_folder(state, "My Project").value();
    // The first folder is not registered yet, but it exists on disk, and that is enough to make
    // the second slug my-project-2. Reserving therefore holds the name from the start.
    auto b = reserve_managed_folder(state, "My Project").value();
    EXPECT_EQ(a.slug, "my-project");
    EXPECT_EQ(b.slug, "my-project-2");
    EXPECT_TRUE(fs::is_directory(b.path));
    discard_managed_folder(state, b.slug);
    EXPECT_FALSE(fs::exists(b.path));
    discard_managed_folder(state, "..");  // names .invalid-slug, which does not exist: nothing happens
    EXPECT_TRUE(fs::exists(profile() / "repos"));

    EXPECT_EQ(reserve_managed_folder(state, "").error().kind(), CommandError::Kind::InvalidName);
    auto view = register_managed_repo(state, " My Project ", a.slug, std::nullopt).value();
    // Registering trims the name by itself, while the slug is taken from the earlier reservation.
    EXPECT_EQ(view.repo.name, "My Project");
    EXPECT_FALSE(view.missing);
    const auto before = read_text(profile() / "workspace.json");
    Remote r{"h", "a/b", "https://h/a/b"};
    EXPECT_EQ(set_repo_remote(state, "nope", r).error(), CommandError::repo_not_found("nope"));
    // An unknown id changes nothing in the file.
    EXPECT_EQ(read_text(profile() / "workspace.json"), before);
    ASSERT_TRUE(set_repo_remote(state, view.repo.id, r));
    EXPECT_EQ(registry().repos[0].remote, r);

    WorkspaceState none(t.path());
    EXPECT_EQ(reserve_managed_folder(none, "x").error(), CommandError::no_profile());
    EXPECT_EQ(register_managed_repo(none, "x", "x", std::nullopt).error(), CommandError::no_profile());
    EXPECT_EQ(set_repo_remote(none, "x", r).error(), CommandError::no_profile());
}

TEST_F(Repos, ReserveFailsWhenTheFolderCannotBeMade) {
    fs::remove_all(profile() / "repos");
    // A regular file where the folder should be makes the creation fail even for root, which a
    // permission change would not.
    write_text(profile() / "repos", "file in place of repos");
    auto r = reserve_managed_folder(state, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CommandError::Kind::FailedToCreateDirectory);
}
