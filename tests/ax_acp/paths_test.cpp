/*
 * Pins down how paths and file text are normalised before tools use them. The first two tests are
 * purely textual and need no such folders on disk, while the third builds a real tree with a
 * symbolic link, because link resolution depends on the file system. The last test covers the
 * output cap and line splitting. The tests share no state, except that one changes the
 * process-wide working directory and puts it back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "ax_acp/workspace/paths.h"
#include "support.h"

namespace {

using namespace ax_acp;
namespace fs = std::filesystem;

TEST(Paths, AbsolutizeAndEquality) {
    EXPECT_EQ(absolutize_path("/a/./b/../c"), fs::path("/a/c"));
    EXPECT_EQ(absolutize_path("//a//b/"), fs::path("/a/b"));
    EXPECT_EQ(absolutize_path("/.."), fs::path("/"));
    // A backslash is an ordinary file name character here, not a separator.
    EXPECT_EQ(absolutize_path("/a\\b/c"), fs::path("/a\\b/c"));
    EXPECT_EQ(absolutize_path("x/../y"), fs::current_path() / "y");
    EXPECT_TRUE(paths_equal("/a/b", "//a/./b/"));
    EXPECT_FALSE(paths_equal("/a", "/A"));
    EXPECT_FALSE(paths_equal("/a", "a"));
    EXPECT_FALSE(paths_equal("/a\\b", "/a/b"));
    EXPECT_TRUE(is_absolute_path("/x"));
    EXPECT_FALSE(is_absolute_path("\\x"));
    EXPECT_FALSE(is_absolute_path("x/y"));
}

TEST(Paths, RootsAndToolPaths) {
    const fs::path cwd = "/w";
    const std::vector<fs::path> roots = {"/w/", "/r"};
    // The working directory comes first, and "/w/" is dropped as a duplicate of it once
    // normalised.
    EXPECT_EQ(root_candidates(cwd, roots), (std::vector<fs::path>{"/w", "/r"}));
    EXPECT_EQ(*resolve_root(cwd, roots, std::nullopt), cwd);
    EXPECT_EQ(*resolve_root(cwd, roots, "/r/src/."), fs::path("/r/src"));
    EXPECT_EQ(*resolve_root(cwd, roots, "//w/"), fs::path("/w"));
    EXPECT_EQ(*resolve_root(cwd, roots, "/r/a/../b"), fs::path("/r/b"));
    auto bad = resolve_root(cwd, roots, "/e/x");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "unknown root `/e/x` (workspace roots: /w, /r)");
    // The dots are folded before the containment check: "/w/../e" starts with "/w" as text but
    // names "/e", which is outside both roots.
    EXPECT_FALSE(resolve_root(cwd, roots, "/w/../e"));
    EXPECT_EQ(*resolve_tool_path(cwd, roots, std::nullopt, "/etc/x"), fs::path("/etc/x"));
    // Path equality compares text, so this shows that the ".." is kept and not folded. An absolute
    // path, as in the line above, is passed through even outside the roots.
    EXPECT_EQ(*resolve_tool_path(cwd, roots, std::nullopt, "../x"), fs::path("/w/../x"));
    EXPECT_EQ(*resolve_tool_path(cwd, roots, "/r", "a\\b"), fs::path("/r/a\\b"));
    EXPECT_FALSE(resolve_tool_path(cwd, roots, "/nope", "x"));
}

TEST(Paths, CanonicalizeOnARealTreeWithLinks) {
    axtest::TempDir tmp;
    // The temporary folder may itself sit behind a link, so the expected values are built from its
    // resolved path.
    const fs::path real = fs::canonical(tmp.path());
    fs::create_directories(real / "d");
    axtest::write_file(real / "d" / "f", "x");
    fs::create_directory_symlink(real / "d", real / "link");
    EXPECT_EQ(canonicalize_lenient(real / "link" / "f"), real / "d" / "f");
    EXPECT_EQ(canonicalize_lenient(real / "link" / "new"), real / "d" / "new");
    EXPECT_EQ(canonicalize_lenient(real / "missing" / "new"), real / "missing" / "new");
    // With a ".." after a missing folder the dots are folded but the link stays in place, unlike
    // "link/new" above, which comes back under "d".
    EXPECT_EQ(canonicalize_lenient(real / "link" / "." / "missing" / ".." / "x"), real / "link" / "x");
    const fs::path old = fs::current_path();
    fs::current_path(real);
    EXPECT_EQ(canonicalize_lenient("notes.txt"), real / "notes.txt");
    fs::current_path(old);
}

TEST(Paths, TruncateAndReadLines) {
    std::string exact(kToolOutputCap, 'a');
    EXPECT_EQ(truncate_tool_output(exact), exact);
    std::string over = std::string(32767, 'a') + "\xE2\x82\xAC";  // 32770 bytes
    // The three-byte character would straddle the cap, so the cut moves back to 32767 bytes and
    // leaves no partial UTF-8.
    EXPECT_EQ(truncate_tool_output(over), std::string(32767, 'a') + "\n[truncated]");
    // 32768 kept bytes plus the 12 of the marker line.
    EXPECT_EQ(truncate_tool_output(std::string(40000, 'b')).size(), 32780u);

    using L = std::vector<std::string>;
    EXPECT_EQ(read_file_lines("a\r\nb\n", 1, std::nullopt), L{"b"});
    EXPECT_EQ(read_file_lines("a\r\nb\n", 5, std::nullopt), L{});
    EXPECT_EQ(read_file_lines("a\r\nb\n", 0, 1), L{"a"});
    EXPECT_EQ(read_file_lines("", 0, std::nullopt), L{});
    // Blank lines are kept, and a carriage return is stripped only as part of a line ending, so
    // the final "y\r" keeps it.
    EXPECT_EQ(read_file_lines("x\n\ny\r", 0, std::nullopt), (L{"x", "", "y\r"}));
}

}  // namespace
