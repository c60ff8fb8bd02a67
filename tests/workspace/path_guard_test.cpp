// The guard against a real temporary file system, with both resolution strategies:
// openat2 beneath the root, and the component walk used where openat2 is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "support/thread_cpu.h"
#include "sys/beneath.h"
#include "workspace/path_guard.h"
#include "workspace/test_support.h"

using namespace workspace;
namespace beneath = sys::beneath;
using command::CommandError;
using testsupport::TempDir;
using testsupport::write_text;
namespace fs = std::filesystem;

namespace {

// Runs each test twice, once per strategy. The tree has the open repository, a sibling folder and
// an outside folder with a secret, so a wrong answer has somewhere real to lead.
class PathGuard : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        beneath::force_component_walk_for_tests(GetParam());
        root = t / "work" / "repo";
        fs::create_directories(root / "src");
        // The sibling's path begins with the full text of the root's path, so a plain string
        // prefix check would wrongly accept it.
        fs::create_directories(t / "work" / "repo2");
        fs::create_directories(t / "outside");
        write_text(root / "README.md", "readme");
        write_text(root / "src" / "main.rs", "fn main() {}");
        write_text(t / "outside" / "secret", "secret");
        write_text(t / "work" / "repo2" / "x", "x");
        // The profile is put straight into the state, so the guard is tested without a registry
        // file or an open call.
        state.lock()->profile = WorkspaceProfile{"local", t / "profile", OpenRepository{"id", root}};
    }
    // The switch is not part of the fixture object, so it must be put back or later tests in the
    // same process would inherit it.
    void TearDown() override { beneath::force_component_walk_for_tests(false); }

    bool accepted(const fs::path& p, bool allow_root = true) {
        return resolve_in_workspace(state, p.string(), allow_root).has_value();
    }

    // Must stay above state, whose initializer calls t.path(): members are built in the order they
    // are declared.
    TempDir t;
    fs::path root;
    WorkspaceState state{t.path()};
};

}  // namespace

TEST_P(PathGuard, NoProfileAndNothingOpen) {
    WorkspaceState empty(t.path());
    EXPECT_EQ(resolve_in_workspace(empty, "/x", true).error(), CommandError::no_profile());
    EXPECT_EQ(current_repo(empty).error(), CommandError::no_profile());
    // With a profile but nothing open, a path is refused as outside, whereas asking for the
    // current repository succeeds with an empty value.
    state.lock()->profile->open.reset();
    EXPECT_EQ(resolve_in_workspace(state, (root / "README.md").string(), true).error(),
              CommandError::outside_workspace((root / "README.md").string()));
    EXPECT_EQ(current_repo(state).value(), std::nullopt);
}

// Paths that do not exist yet are accepted, since files are created through the guard too. A ".."
// is refused even where it would lead back inside, and the root stays refused without allow_root
// however it is spelled, with a trailing slash or "/.".
TEST_P(PathGuard, LexicalTable) {
    struct Case {
        std::string path;
        bool allow_root;
        bool ok;
    } cases[] = {
        {(root / "README.md").string(), true, true},
        {(root / "new" / "dir" / "file.txt").string(), true, true},
        {root.string(), true, true},
        {root.string(), false, false},
        {root.string() + "/", false, false},
        {root.string() + "/.", false, false},
        {(root / "src").string(), false, true},
        {(root / "src" / ".." / "README.md").string(), true, false},
        {(root / "..").string(), true, false},
        {(t / "work" / "repo2" / "x").string(), true, false},
        {(t / "work" / "repo-old" / "x").string(), true, false},
        {(t / "outside" / "secret").string(), true, false},
        {"", true, false},
        {"src/main.rs", true, false},
        {"/", true, false},
        {root.string() + "/README.md" + std::string(1, '\0') + "/x", true, false},
    };
    for (const auto& c : cases) {
        auto r = resolve_in_workspace(state, c.path, c.allow_root);
        EXPECT_EQ(r.has_value(), c.ok) << c.path;
        if (!c.ok) {
            // The error carries the path exactly as it was given, embedded zero byte included.
            EXPECT_EQ(r.error(), CommandError::outside_workspace(c.path)) << c.path;
        }
    }
    // The accepted answer is the caller's path unchanged.
    auto r = resolve_in_workspace(state, root.string() + "//src/./main.rs", true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->path().string(), root.string() + "//src/./main.rs");
}

TEST_P(PathGuard, LinksAreJudgedByWhereTheyLead) {
    fs::create_directory_symlink(t / "outside", root / "out");
    fs::create_symlink(t / "outside" / "secret", root / "secret-link");
    fs::create_symlink(t / "outside" / "not-yet", root / "dangling-out");
    fs::create_directory_symlink(root / "src", t / "outside" / "into-repo");
    fs::create_symlink("src/main.rs", root / "inner-link");

    EXPECT_FALSE(accepted(root / "out" / "secret"));
    // The file does not exist, so the verdict has to come from its folder, the link out, which
    // leads outside.
    EXPECT_FALSE(accepted(root / "out" / "new-file"));
    EXPECT_FALSE(accepted(root / "secret-link"));
    EXPECT_TRUE(accepted(root / "inner-link"));
    // A path outside that leads inside through a link is accepted.
    EXPECT_TRUE(accepted(t / "outside" / "into-repo" / "main.rs"));

    // The dangling link passes the lexical test (its folder is inside) but resolving
    // beneath the root refuses it at use time.
    auto g = resolve_in_workspace(state, (root / "dangling-out").string(), true);
    ASSERT_TRUE(g);
    {
        // O_CREAT matters here: a plain open would follow the dangling link and create its target
        // outside. The check on not-yet at the end shows that neither call did.
        auto fd = g->open(O_WRONLY | O_CREAT, 0644);
        ASSERT_FALSE(fd);
        EXPECT_TRUE(beneath::is_escape(fd.error())) << fd.error();
        auto w = g->write_whole("x");
        ASSERT_FALSE(w);
        EXPECT_TRUE(beneath::is_escape(w.error()));
    }
    EXPECT_FALSE(fs::exists(t / "outside" / "not-yet"));
}

TEST_P(PathGuard, DescriptorWorkStaysBeneathAfterASwap) {
    auto g = resolve_in_workspace(state, (root / "src" / "main.rs").string(), true);
    ASSERT_TRUE(g);
    // After the check, src is replaced by a link to the outside.
    fs::rename(root / "src", root / "src-old");
    fs::create_directory_symlink(t / "outside", root / "src");
    // Gives the swapped path a real file to reach, so that an open which followed the link would
    // succeed and fail the test.
    write_text(t / "outside" / "main.rs", "outside");
    auto fd = g->open(O_RDONLY);
    ASSERT_FALSE(fd);
    EXPECT_TRUE(beneath::is_escape(fd.error()));
    auto w = g->write_whole("changed");
    ASSERT_FALSE(w);
    EXPECT_EQ(testsupport::read_text(t / "outside" / "main.rs"), "outside");
}

TEST_P(PathGuard, RootSwappedAfterTheCheckKeepsWorkInTheRealRepository) {
    auto g = resolve_in_workspace(state, (root / "README.md").string(), true);
    ASSERT_TRUE(g);
    // The accepted result stays tied to the folder that was checked and not to its path, so the
    // write follows the folder to repo-moved. Looking the root up again by name would have led to
    // outside.
    fs::rename(root, t / "work" / "repo-moved");
    fs::create_directory_symlink(t / "outside", root);
    ASSERT_TRUE(g->write_whole("through the descriptor"));
    EXPECT_EQ(testsupport::read_text(t / "work" / "repo-moved" / "README.md"), "through the descriptor");
    EXPECT_FALSE(fs::exists(t / "outside" / "README.md"));
}

TEST_P(PathGuard, RootReplacedByALinkIsRefused) {
    fs::rename(root, t / "work" / "repo-moved");
    fs::create_directory_symlink(t / "outside", root);
    EXPECT_FALSE(accepted(root / "secret"));
    fs::remove(root);
    // Even a link to the very folder that used to be the root is refused, so restoring access
    // under the old name through a link does not work.
    fs::create_directory_symlink(t / "work" / "repo-moved", root);
    EXPECT_FALSE(accepted(root / "README.md"));
    // A root that is gone refuses every path.
    fs::remove(root);
    EXPECT_FALSE(accepted(root / "README.md"));
    EXPECT_FALSE(accepted(t / "work" / "repo-moved" / "README.md"));
}

TEST_P(PathGuard, EntryOperationsWorkOnTheNamedEntry) {
    fs::create_directory_symlink(root / "src", root / "src-link");
    auto g = resolve_in_workspace(state, (root / "src-link").string(), false);
    ASSERT_TRUE(g);
    ASSERT_TRUE(g->remove_entry_tree());
    // is_symlink looks at the entry itself, while exists would follow a link.
    EXPECT_FALSE(fs::is_symlink(root / "src-link"));
    EXPECT_TRUE(fs::exists(root / "src" / "main.rs"));  // the link went, not its target
}

TEST_P(PathGuard, FifoDoesNotBlockOpen) {
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
    auto g = resolve_in_workspace(state, (root / "pipe").string(), true);
    ASSERT_TRUE(g);
    // Opening a FIFO for reading without O_NONBLOCK waits for a writer, and there is none here.
    // The resolve call above must not wait either.
    auto fd = g->open(O_RDONLY | O_NONBLOCK);
    ASSERT_TRUE(fd);
    struct stat st {};
    ASSERT_EQ(::fstat(fd->get(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_P(PathGuard, LongAndDeepPathsAreBoundedAndCheap) {
    // Refused before resolving: over PATH_MAX, or more components than the bound.
    const std::string long_name = root.string() + "/" + std::string(kMaxPathBytes, 'a');
    EXPECT_FALSE(accepted(long_name));
    std::string many = root.string();
    // The <= adds one component more than the bound. The length check that follows makes sure the
    // refusal comes from the count and not from the byte limit.
    for (size_t i = 0; i <= kMaxPathComponents; ++i) many += "/b";
    ASSERT_LE(many.size(), kMaxPathBytes);
    EXPECT_FALSE(accepted(many));

    // Just under the bounds, a deep existing tree with a missing tail resolves in one
    // forward walk: milliseconds, where peeling one component at a time took seconds.
    fs::path deep = root;
    std::string deep_text = root.string();
    const size_t depth = 900;
    for (size_t i = 0; i < depth; ++i) {
        deep /= "d";
        deep_text += "/d";
    }
    fs::create_directories(deep);
    std::string target = deep_text;
    // Four components that do not exist, below 900 that do.
    for (int i = 0; i < 4; ++i) target += "/m";
    // Processor time: a loaded machine does not stretch it.
    auto start = testsupport::thread_cpu_time();
    auto g = resolve_in_workspace(state, target, true);
    auto took = testsupport::thread_cpu_time() - start;
    ASSERT_TRUE(g);
    // target() is relative to the root, without the slash between them: 904 components of two
    // characters each make 1808, less that slash 1807.
    EXPECT_EQ(g->target().string().size(), target.size() - root.string().size() - 1);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1000);
}

// The lambda names the two runs. GoogleTest needs such names to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Resolution, PathGuard, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ComponentWalk" : "Openat2"; });
