// Templates byte for byte, and the new repository as `git` sees it.
#include <algorithm>

#include "git/init.h"
#include "git_fixture.h"

using namespace gitfixture;

namespace {
class Init : public GitTest {};
size_t lines(std::string_view s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }
}  // namespace

TEST(Templates, ShapeOfEachManifest) {
    struct Case {
        const char* name;
        const char* file;
        size_t bytes, lines;
    } cases[] = {{"NodeJs", "package.json", 317, 15}, {"Swift", "Package.swift", 596, 29}, {"Ruby", "Gemfile", 443, 22}};
    for (const auto& c : cases) {
        auto t = git::find_template(c.name);
        EXPECT_EQ(t.file, c.file);
        EXPECT_EQ(t.text.size(), c.bytes) << c.name;
        EXPECT_EQ(lines(t.text), c.lines) << c.name;
        EXPECT_EQ(t.text.back(), '\n');
        EXPECT_EQ(t.text.find_first_of("\r\t"), std::string_view::npos);
        EXPECT_TRUE(std::all_of(t.text.begin(), t.text.end(), [](char ch) { return ch > 0 && ch < 0x7f; }));
    }
    auto gem = git::find_template("Ruby").text;
    EXPECT_EQ(gem.substr(0, gem.find('\n')), "source 'https://rubygems.org'");
    EXPECT_EQ(gem.find('\n'), 29u);
    for (const char* other : {"ruby", "Node", "", "NodeJs "}) EXPECT_TRUE(git::find_template(other).file.empty());
}

TEST_F(Init, NewRepositoryWithTheManifestUntracked) {
    auto dir = t / "p";
    fs::create_directories(dir);
    testing::internal::CaptureStdout();
    auto r = git::init("Ruby", dir);
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Successfully initialized git repository at " + dir.string());
    EXPECT_NE(printed.find("\nCreated Gemfile\nAll package files created successfully!\n"), std::string::npos);
    EXPECT_EQ(read_text(dir / "Gemfile"), git::find_template("Ruby").text);
    EXPECT_EQ(git_cli(dir, "status --porcelain -uall"), "?? Gemfile");
    EXPECT_EQ(git_cli(dir, "symbolic-ref HEAD"), "refs/heads/main");
    EXPECT_NE(git_status_code(dir, "rev-parse --verify -q HEAD"), 0);  // unborn

    // init.defaultBranch of the Git configuration names the branch.
    auto other = t / "q";
    fs::create_directories(other);
    git_cli(t.path(), "config --global init.defaultBranch trunk");
    auto r2 = git::init("NodeJs", other);
    git_cli(t.path(), "config --global init.defaultBranch main");
    ASSERT_TRUE(r2);
    EXPECT_EQ(git_cli(other, "symbolic-ref HEAD"), "refs/heads/trunk");
    EXPECT_EQ(fs::file_size(other / "package.json"), 317u);
}

TEST_F(Init, Failures) {
    auto dir = t / "p";
    fs::create_directories(dir);
    auto bad = git::init("ruby", dir);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Invalid runner");
    EXPECT_TRUE(fs::is_empty(dir));

    git_cli(dir, "init -q");
    auto again = git::init("Swift", dir);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().rfind("Failed to initialize git repository at " + dir.string() + ": ", 0), 0u);
    EXPECT_TRUE(fs::exists(dir / "Package.swift"));

    auto missing = t / "missing";
    EXPECT_EQ(git::init("NodeJs", missing).error(),
              "Failed to create project directory: No such file or directory (os error 2)");
    EXPECT_EQ(git::init("Swift", missing).error(), "Failed to create Package.swift");
    EXPECT_EQ(git::init("Ruby", missing).error(), "Failed to create Gemfile: No such file or directory (os error 2)");
}
