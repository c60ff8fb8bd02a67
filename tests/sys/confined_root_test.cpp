// The confinement against a real temporary file system, with both ways of resolving:
// openat2 beneath the root, and the component walk used where openat2 is missing.
#include "sys/confined_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "sys/beneath.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using testsupport::get;
using testsupport::put;

// Each test runs once per parameter value. True forces the component walk, false leaves the
// openat2 way in use, and expectations that differ between the two branch on walk(). The tree is
// rebuilt for each run, so a test may rename, replace or delete parts of it freely.
class ConfinedRoot : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        sys::beneath::force_component_walk_for_tests(walk());
        // The path is made canonical because ConfinedRoot::at refuses a path with a link on it. A
        // temporary folder reached through a link would otherwise make confined() fail in every
        // test.
        top = fs::canonical(testsupport::make_temp_dir("vorel-confined"));
        // The root lies two levels below top, so a link in it reading "../../outside/secret"
        // really leads to the secret file and not to a missing name.
        root = top / "work" / "repo";
        outside = top / "outside";
        fs::create_directories(root / "src");
        fs::create_directories(outside);
        put(root / "README.md", "readme");
        put(root / "src" / "main.rs", "fn main() {}");
        put(outside / "secret", "secret");
    }
    void TearDown() override {
        // The choice of resolver outlives the fixture, so it is put back for whatever runs next in
        // this process.
        sys::beneath::force_component_walk_for_tests(false);
        std::error_code ec;
        // The error_code form keeps a failed cleanup from throwing. Links in the tree are removed
        // as links, not followed.
        fs::remove_all(top, ec);
    }
    bool walk() const { return GetParam(); }
    // Opens the root anew at each call. A test that swaps folders must therefore call this before
    // the swap and keep the result.
    sys::ConfinedRoot confined() const { return sys::ConfinedRoot::at(root).value(); }

    fs::path top, root, outside;
};

}  // namespace

TEST_P(ConfinedRoot, AttackTable) {
    fs::create_directory_symlink(outside, root / "out");
    fs::create_symlink(outside / "secret", root / "secret-link");
    fs::create_symlink("../../outside/secret", root / "rel-out");
    // The target does not exist yet, so an open with O_CREAT that followed this link would make a
    // file outside. The check after the loop looks for it.
    fs::create_symlink(outside / "planted", root / "dangling-out");
    // The path goes through a procfs link to the process's root directory, so it reaches the
    // secret by a jump that plain path text does not show.
    fs::create_symlink("/proc/self/root" + (outside / "secret").string(), root / "magic");
    fs::create_symlink("src/main.rs", root / "inner-link");
    fs::create_symlink("loop", root / "loop");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);

    // The walk cannot tell where a link leads, so it refuses every link as leaving.
    const int kLink = walk() ? EXDEV : 0;
    // Both error columns hold the errno expected from open, with 0 for success.
    // "../outside/secret" would name a missing file under work, so EXDEV there shows that the step
    // upwards is refused before any lookup could answer ENOENT.
    struct Case {
        const char* rel;
        int flags;
        int openat2_err;
        int walk_err;
    } cases[] = {
        {"README.md", O_RDONLY, 0, 0},
        {"src/main.rs", O_RDONLY, 0, 0},
        {"", O_PATH | O_DIRECTORY, 0, 0},
        {"src/../README.md", O_RDONLY, EXDEV, EXDEV},
        {"../outside/secret", O_RDONLY, EXDEV, EXDEV},
        {"out/secret", O_RDONLY, EXDEV, EXDEV},
        {"out/new", O_WRONLY | O_CREAT, EXDEV, EXDEV},
        {"secret-link", O_RDONLY, EXDEV, EXDEV},
        {"rel-out", O_RDONLY, EXDEV, EXDEV},
        {"dangling-out", O_WRONLY | O_CREAT, EXDEV, EXDEV},
        {"magic", O_RDONLY, EXDEV, EXDEV},
        {"inner-link", O_RDONLY, 0, kLink},
        // A loop that stays inside is an error of its own, not an escape.
        {"loop", O_RDONLY, ELOOP, EXDEV},
        {"loop/x", O_RDONLY, ELOOP, EXDEV},
        {"pipe", O_RDONLY | O_NONBLOCK, 0, 0},
        {"missing", O_RDONLY, ENOENT, ENOENT},
    };
    const auto c_root = confined();
    for (const auto& c : cases) {
        // The mode matters just for the rows with O_CREAT. The pipe row passes O_NONBLOCK because
        // a plain read-only open of a FIFO waits for a writer.
        auto fd = c_root.open(c.rel, c.flags, 0644);
        const int want = walk() ? c.walk_err : c.openat2_err;
        EXPECT_EQ(fd ? 0 : fd.error(), want) << c.rel;
        if (!fd) {
            // is_escape must agree with the errno: ELOOP and ENOENT are ordinary failures, while
            // EXDEV is reported as leaving the root.
            EXPECT_EQ(sys::beneath::is_escape(fd.error()), want == EXDEV) << c.rel;
        }
    }
    // A refusal could still come after the file was made, so the two creating rows are checked on
    // disk as well.
    EXPECT_FALSE(fs::exists(outside / "planted"));
    EXPECT_FALSE(fs::exists(outside / "new"));
}

TEST_P(ConfinedRoot, RootIsReachedWithoutLinks) {
    fs::create_directory_symlink(top / "work", top / "work-link");
    // The link stands in the middle of the path and the folder behind it is the real root, yet it
    // is refused. The same folder is accepted below by its direct path.
    EXPECT_FALSE(sys::ConfinedRoot::at(top / "work-link" / "repo"));
    EXPECT_FALSE(sys::ConfinedRoot::at("work/repo"));
    EXPECT_TRUE(sys::ConfinedRoot::at(root));
}

TEST_P(ConfinedRoot, WorkStaysWithTheRootOpenedAfterASwap) {
    // Opened before the rename, since the test is about a descriptor that goes on naming the same
    // directory after its path has come to mean another one.
    const auto c_root = confined();
    fs::rename(root, top / "work" / "moved");
    fs::create_directory_symlink(outside, root);
    // The path now leads to outside, so a write that resolved it again would put README.md there.
    // The two checks below tell both outcomes apart.
    ASSERT_TRUE(c_root.write_whole("README.md", "through the descriptor"));
    EXPECT_EQ(get(top / "work" / "moved" / "README.md"), "through the descriptor");
    EXPECT_FALSE(fs::exists(outside / "README.md"));
    // A folder on the way replaced by a link to the outside.
    fs::rename(top / "work" / "moved" / "src", top / "work" / "moved" / "src-old");
    // This time the swap is below the open root, where holding its descriptor does not help. The
    // write has to notice the link while resolving "src/secret", or it would overwrite the file
    // outside.
    fs::create_directory_symlink(outside, top / "work" / "moved" / "src");
    auto w = c_root.write_whole("src/secret", "changed");
    ASSERT_FALSE(w);
    EXPECT_TRUE(sys::beneath::is_escape(w.error()));
    EXPECT_EQ(get(outside / "secret"), "secret");
}

TEST_P(ConfinedRoot, WritesThroughLinksOnlyBeneath) {
    put(root / "real.txt", "real");
    fs::create_symlink("real.txt", root / "alias.txt");
    fs::create_symlink(outside / "secret", root / "away.txt");
    const auto c_root = confined();
    auto inner = c_root.write_whole("alias.txt", "via alias");
    if (walk()) {
        EXPECT_EQ(inner.error(), EXDEV);
    } else {
        ASSERT_TRUE(inner);
        EXPECT_EQ(get(root / "real.txt"), "via alias");
    }
    // Holds in both modes: the walk refused the write, and openat2 changed the target. Renaming a
    // new file over the alias itself would have turned the link into a regular file.
    EXPECT_TRUE(fs::is_symlink(root / "alias.txt"));
    EXPECT_EQ(c_root.write_whole("away.txt", "x").error(), EXDEV);
    EXPECT_EQ(get(outside / "secret"), "secret");
    ASSERT_TRUE(c_root.write_whole("src/new.txt", "new"));
    EXPECT_EQ(get(root / "src" / "new.txt"), "new");
}

// Through a link the file it leads to is replaced whole: a write that fails leaves it
// as it was, and its mode stays.
TEST_P(ConfinedRoot, WritingThroughALinkIsAtomicToo) {
    if (walk()) GTEST_SKIP() << "the walk refuses every link";
    put(root / "src" / "real.txt", "old content");
    ::chmod((root / "src" / "real.txt").c_str(), 0640);
    fs::create_symlink("src/real.txt", root / "alias.txt");
    fs::create_symlink("src/created.txt", root / "new-link");
    const auto c_root = confined();

    ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Just the soft limit drops, to 4 bytes, so it can be raised again without privilege. The text
    // is 12 bytes long, and with SIGXFSZ ignored the write fails with EFBIG instead of ending the
    // process.
    rlimit small{4, old.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto failed = c_root.write_whole("alias.txt", "far too long");
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The limit is already restored here, so the checks and the test's own output are not held to
    // 4 bytes.
    EXPECT_EQ(failed ? 0 : failed.error(), EFBIG);
    EXPECT_EQ(get(root / "src" / "real.txt"), "old content");

    ASSERT_TRUE(c_root.write_whole("alias.txt", "new content"));
    EXPECT_EQ(get(root / "src" / "real.txt"), "new content");
    struct stat st {};
    ASSERT_EQ(::stat((root / "src" / "real.txt").c_str(), &st), 0);
    // Replacing a file whole puts a new one in its place, so the mode 0640 survives only if it is
    // carried over.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(fs::is_symlink(root / "alias.txt"));
    // A link to nothing yet makes the file where it leads.
    ASSERT_TRUE(c_root.write_whole("new-link", "made"));
    EXPECT_EQ(get(root / "src" / "created.txt"), "made");
    EXPECT_TRUE(fs::is_symlink(root / "new-link"));
    // The three entries are main.rs, real.txt and created.txt. A fourth would be a temporary file
    // left behind, for example by the write that failed.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "src"), fs::directory_iterator()), 3);
}

TEST_P(ConfinedRoot, RemovingNeverFollowsLinks) {
    fs::create_directories(root / "tree" / "a");
    put(root / "tree" / "a" / "f", "x");
    // One link sits inside the tree to be removed and another directly in the root, so both
    // remove_tree and unlink meet a link to a folder that holds a file.
    fs::create_directory_symlink(outside, root / "tree" / "out");
    fs::create_directory_symlink(outside, root / "out");
    const auto c_root = confined();
    ASSERT_TRUE(c_root.remove_tree("", "tree"));
    EXPECT_FALSE(fs::exists(root / "tree"));
    ASSERT_TRUE(c_root.unlink("", "out"));
    EXPECT_FALSE(fs::is_symlink(root / "out"));
    EXPECT_EQ(get(outside / "secret"), "secret");
    // The link "out" was removed just above, so its name no longer resolves and the answer is
    // ENOENT. A last component of ".." is refused as an invalid name.
    EXPECT_EQ(c_root.unlink("out", "secret").error(), ENOENT);
    EXPECT_EQ(c_root.unlink("", "..").error(), EINVAL);
}

// The parameter names appear in the test names, so a failure shows which resolver gave it.
INSTANTIATE_TEST_SUITE_P(Resolution, ConfinedRoot, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ComponentWalk" : "Openat2"; });
