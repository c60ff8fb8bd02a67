// The status map against `git status --porcelain=v2 -z -uall --ignored=matching`.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "git/status.h"
#include "git_fixture.h"

using namespace gitfixture;

namespace {

std::vector<std::string> split_nul(const std::string& s) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < s.size()) {
        size_t end = s.find('\0', at);
        if (end == std::string::npos) end = s.size();
        out.push_back(s.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// git's entries folded into the same word order: conflicted, added, untracked,
// deleted, modified, ignored. A path git lists twice (removed from the index but
// still on disk) takes the union of both entries.
std::map<std::string, std::string> oracle(const fs::path& repo) {
    std::string raw = git_cli(repo, "status --porcelain=v2 -z -uall --ignored=matching --no-renames");
    std::map<std::string, unsigned> bits;
    enum : unsigned { Conflicted = 1, Added = 2, Untracked = 4, Deleted = 8, Modified = 16, Ignored = 32 };
    for (const auto& e : split_nul(raw)) {
        if (e.empty()) continue;
        auto field = [&](int n) {  // the path after n space-separated fields
            size_t at = 0;
            for (int i = 0; i < n; ++i) at = e.find(' ', at) + 1;
            return e.substr(at);
        };
        if (e[0] == '?') bits[field(1)] |= Untracked;
        if (e[0] == '!') bits[field(1)] |= Ignored;
        if (e[0] == 'u') bits[field(10)] |= Conflicted;
        if (e[0] == '1') {
            char x = e[2], y = e[3];
            unsigned b = 0;
            if (x == 'A') b |= Added;
            if (x == 'D' || y == 'D') b |= Deleted;
            if (x == 'M' || x == 'T' || y == 'M' || y == 'T') b |= Modified;
            bits[field(8)] |= b;
        }
    }
    std::map<std::string, std::string> out;
    for (auto [key, b] : bits) {
        std::string path = key;
        while (!path.empty() && path.back() == '/') path.pop_back();
        const char* word = (b & Conflicted) ? "conflicted"
                           : (b & Added)    ? "added"
                           : (b & Untracked) ? "untracked"
                           : (b & Deleted)  ? "deleted"
                           : (b & Modified) ? "modified"
                                            : "ignored";
        out[path] = word;
    }
    return out;
}

std::map<std::string, std::string> ours(const fs::path& repo) {
    auto r = git::collect_status(repo.string());
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    std::map<std::string, std::string> out;
    if (r)
        for (const auto& e : *r) out[e.path] = e.word;
    return out;
}

class Status : public GitTest {};

}  // namespace

TEST(StatusWord, OrderOfTheBits) {
    EXPECT_STREQ(git::status_word(0x8000 | 0x1 | 0x100), "conflicted");
    EXPECT_STREQ(git::status_word(0x1 | 0x100), "added");
    EXPECT_STREQ(git::status_word(0x4 | 0x80), "untracked");
    EXPECT_STREQ(git::status_word(0x200 | 0x100), "deleted");
    EXPECT_STREQ(git::status_word(0x800), "modified");
    EXPECT_STREQ(git::status_word(0x4000), "ignored");
    EXPECT_EQ(git::status_word(0x1000), nullptr);
    EXPECT_EQ(git::status_word(0), nullptr);
}

TEST_F(Status, CleanTreeIsEmpty) {
    auto repo = make_repo("clean");
    commit_file(repo, "a.txt", "a");
    EXPECT_TRUE(ours(repo).empty());
    EXPECT_EQ(git::to_json(*git::collect_status(repo.string())), "{}");
}

TEST_F(Status, EveryKindOfChangeMatchesGit) {
    auto repo = make_repo("r");
    commit_file(repo, "tracked.log", "t");
    write_text(repo / ".gitignore", "build/\n*.log\n");
    commit_file(repo, "keep.txt", "k");
    commit_file(repo, "gone.txt", "g");
    commit_file(repo, "edit.txt", "e");
    commit_file(repo, "moved.txt", "m");
    commit_file(repo, "unstaged.txt", "u");

    write_text(repo / "new.txt", "n");
    git_cli(repo, "add new.txt");
    write_text(repo / "new.txt", "n2");                 // added, then edited: added
    fs::remove(repo / "gone.txt");                       // deleted
    write_text(repo / "edit.txt", "e2");                 // modified
    git_cli(repo, "mv moved.txt renamed.txt");               // deleted + added
    git_cli(repo, "rm -q --cached unstaged.txt");            // index-deleted + untracked: untracked
    fs::create_directories(repo / "deep/er/est");
    write_text(repo / "deep/er/est/x.txt", "x");         // untracked folder: one key per file
    write_text(repo / "deep/y.txt", "y");
    fs::create_directories(repo / "build/out");
    write_text(repo / "build/out/bin", "b");             // ignored folder: one key
    write_text(repo / "debug.log", "d");                 // ignored file
    write_text(repo / "tracked.log", "t2");              // tracked though ignored: modified
    write_text(repo / std::string("bad-\xff.txt"), "z");  // not UTF-8: no key

    auto expected = oracle(repo);
    expected.erase(std::string("bad-\xff.txt"));
    auto got = ours(repo);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got["new.txt"], "added");
    EXPECT_EQ(got["unstaged.txt"], "untracked");
    EXPECT_EQ(got["build"], "ignored");
    EXPECT_EQ(got.count("build/out/bin"), 0u);
    EXPECT_EQ(got["deep/er/est/x.txt"], "untracked");
    EXPECT_EQ(got.count("deep"), 0u);
}

TEST_F(Status, ConflictAndSubmodule) {
    auto repo = make_repo("c");
    commit_file(repo, "f.txt", "base\n");
    git_cli(repo, "checkout -q -b other");
    commit_file(repo, "f.txt", "other\n");
    git_cli(repo, "checkout -q main");
    commit_file(repo, "f.txt", "main\n");
    EXPECT_NE(git_status_code(repo, "merge other"), 0);
    write_text(repo / "f.txt", "edited in the middle\n");

    auto sub = make_repo("sub");
    commit_file(sub, "s.txt", "s");
    git_cli(repo, "-c protocol.file.allow=always submodule add -q '" + sub.string() + "' mod");
    write_text(repo / "mod/s.txt", "changed inside the submodule");

    auto got = ours(repo);
    EXPECT_EQ(got["f.txt"], "conflicted");
    EXPECT_EQ(got.count("mod/s.txt"), 0u);
    auto expected = oracle(repo);
    EXPECT_EQ(got["f.txt"], expected["f.txt"]);
}

TEST_F(Status, RefusesWhatIsNotARepositoryRoot) {
    auto repo = make_repo("r");
    fs::create_directories(repo / "sub");
    auto r = git::collect_status((repo / "sub").string());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), command::CommandError::Kind::GitError);
    EXPECT_EQ(r.error().text().rfind("could not find repository", 0), 0u) << r.error().text();
    // The .git folder itself is accepted.
    write_text(repo / "x", "x");
    auto g = git::collect_status((repo / ".git").string());
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->size(), 1u);
}

TEST_F(Status, OverlappingCallsShareOneRun) {
    auto repo = make_repo("r");
    for (int i = 0; i < 2000; ++i) write_text(repo / ("f" + std::to_string(i)), "x");
    std::mutex mu;
    std::vector<std::string> answers;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            git::shared_status(repo.string(), [&](const git::Result<git::StatusMap>& r) {
                std::lock_guard lock(mu);
                answers.push_back(r ? git::to_json(*r) : r.error().text());
            });
        });
    for (auto& t : threads) t.join();
    ASSERT_EQ(answers.size(), 8u);
    for (const auto& a : answers) EXPECT_EQ(a, answers.front());
    EXPECT_EQ(std::count(answers.front().begin(), answers.front().end(), ':'), 2000);
}
