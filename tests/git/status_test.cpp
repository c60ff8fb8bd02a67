// The status map against `git status --porcelain=v2 -z -uall --ignored=matching`.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>

#include "git/commit.h"
#include "git/fast_status.h"
#include "git/status.h"
#include "git_fixture.h"

using namespace gitfixture;

namespace {

// The NUL closes a piece instead of starting one, so "a\0b\0" gives "a" and "b" with no empty
// piece at the end. A tail without its NUL is still returned: `end` becomes the size, `at` steps
// past it and the loop stops.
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
    // The flags fix the shape of the answer that the loop below reads. `--no-renames` turns a move
    // into a deleted and an added entry, so no two-path "2" records appear. `-uall` names each
    // file of an untracked folder, and `--ignored=matching` gives a folder matched by a pattern as
    // one entry.
    std::string raw = git_cli(repo, "status --porcelain=v2 -z -uall --ignored=matching --no-renames");
    std::map<std::string, unsigned> bits;
    enum : unsigned { Conflicted = 1, Added = 2, Untracked = 4, Deleted = 8, Modified = 16, Ignored = 32 };
    for (const auto& e : split_nul(raw)) {
        if (e.empty()) continue;
        // Counting spaces from the front, instead of splitting on them, keeps spaces inside the
        // path. For "? my file" with n = 1, `at` moves to 2 and the rest, "my file", is returned
        // whole.
        auto field = [&](int n) {  // the path after n space-separated fields
            size_t at = 0;
            for (int i = 0; i < n; ++i) at = e.find(' ', at) + 1;
            return e.substr(at);
        };
        if (e[0] == '?') bits[field(1)] |= Untracked;
        if (e[0] == '!') bits[field(1)] |= Ignored;
        // A conflict record has ten fields ahead of its path (kind, letters, submodule state, four
        // modes, three ids). An ordinary record has eight, which is why the counts here and below
        // differ.
        if (e[0] == 'u') bits[field(10)] |= Conflicted;
        if (e[0] == '1') {
            // `x` compares the index with HEAD and `y` the working tree with the index. Either
            // side can set a bit, so "AM" gives Added | Modified = 18, which the word order below
            // turns into "added".
            char x = e[2], y = e[3];
            unsigned b = 0;
            if (x == 'A' || y == 'A') b |= Added;  // "A" beside the index: intent to add
            if (x == 'D' || y == 'D') b |= Deleted;
            if (x == 'M' || x == 'T' || y == 'M' || y == 'T') b |= Modified;
            // Or-ing matters because a path can come twice. After `git rm --cached` git gives "D."
            // and "?" for the same file, so the bits become 8 | 4 = 12 and the word is
            // "untracked".
            bits[field(8)] |= b;
        }
    }
    std::map<std::string, std::string> out;
    for (auto [key, b] : bits) {
        // git ends a folder's name with a slash ("build/") while the status map has its keys
        // without one, so the slash has to go before the two maps can be compared.
        std::string path = key;
        while (!path.empty() && path.back() == '/') path.pop_back();
        // The first match wins, so the order of these tests is the precedence of the words.
        // "ignored" is what remains when no other bit is set.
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

// Keeps the raw bits instead of the word, so two scans that agree on "modified" but disagree on
// whether the index or the working tree changed still compare as different. An untracked file
// prints as "new.txt 0x80", which also makes a failed comparison readable.
std::vector<std::string> shown(const git::BitsList& list) {
    std::vector<std::string> out;
    for (const auto& e : list) {
        char bits[16];
        std::snprintf(bits, sizeof bits, " %#x", e.bits);
        out.push_back(e.path + bits);
    }
    return out;
}

// The fast scan against the library's walk, in both modes, first with the index read
// afresh and then with it kept from the call before. Answers whether the fast scan
// decided (it leaves some repositories to the library).
bool fast_agrees(const fs::path& repo) {
    // Goes false if either mode or either pass yields no value. Callers compare the result with
    // what they expect, so a scan that declines is reported by them and not here.
    bool decided = true;
    for (auto mode : {git::StatusMode::Tree, git::StatusMode::Summary}) {
        auto slow = git::library_status_at(repo.string(), mode);
        EXPECT_TRUE(slow.has_value());
        // Dropped once per mode, so pass 0 of each mode reads the index from disk and pass 1 can
        // use the kept one. Without this, the summary mode would start with what the tree mode
        // left behind.
        git::forget_kept_indexes();
        for (int warm = 0; warm < 2; ++warm) {
            auto quick = git::quick_status_at(repo.string(), mode);
            if (!quick) {
                decided = false;
                continue;
            }
            // The check on `slow` above does not end the function when it fails, so the value has
            // to be tested again before it is dereferenced.
            if (slow) {
                EXPECT_EQ(shown(*quick), shown(*slow))
                    << (mode == git::StatusMode::Tree ? "tree" : "summary") << (warm ? ", kept index" : ", fresh index");
            }
        }
    }
    return decided;
}

// Also runs the fast scan against the library and drops the answer, so every test that asks for
// the words gets that comparison too. If `collect_status` fails, the failure is recorded and an
// empty map comes back.
std::map<std::string, std::string> ours(const fs::path& repo) {
    fast_agrees(repo);
    auto r = git::collect_status(repo.string());
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    std::map<std::string, std::string> out;
    if (r)
        for (const auto& e : *r) out[e.path] = e.word;
    return out;
}

class Status : public GitTest {};

}  // namespace

// The numbers are libgit2's status bits written out. Each pair pins one step of the precedence:
// 0x4 | 0x80 is a file deleted from the index but present on disk, and its word is "untracked",
// not "deleted".
TEST(StatusWord, OrderOfTheBits) {
    EXPECT_STREQ(git::status_word(0x8000 | 0x1 | 0x100), "conflicted");
    EXPECT_STREQ(git::status_word(0x1 | 0x100), "added");
    EXPECT_STREQ(git::status_word(0x4 | 0x80), "untracked");
    EXPECT_STREQ(git::status_word(0x200 | 0x100), "deleted");
    // 0x800 is a rename in the working tree, which has no word of its own and counts as modified.
    EXPECT_STREQ(git::status_word(0x800), "modified");
    EXPECT_STREQ(git::status_word(0x4000), "ignored");
    // 0x1000 marks an unreadable file. Neither that bit nor an empty set has a word, and the
    // answer is a null pointer, so callers must test it before using it as a string.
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
    // Committed before the "*.log" pattern exists. An ignore pattern has no effect on a file that
    // is already in the index, which is what the later edit of this file checks.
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
    // git lists this path as raw bytes, but the status map leaves it out, so it is taken from the
    // expected side before the maps are compared.
    expected.erase(std::string("bad-\xff.txt"));
    auto got = ours(repo);
    EXPECT_EQ(got, expected);
    // `operator[]` adds an empty word for a key that is not there, so these lookups come after the
    // comparison of the whole maps, and absence is checked with `count`.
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
    // Both branches changed the same line of the same base, so the merge must stop with a non-zero
    // code. A merge that succeeded would leave nothing conflicted to test.
    EXPECT_NE(git_status_code(repo, "merge other"), 0);
    // Editing the file does not resolve the conflict: the index still holds its conflict stages
    // until the path is added, so the word must stay "conflicted".
    write_text(repo / "f.txt", "edited in the middle\n");

    auto sub = make_repo("sub");
    commit_file(sub, "s.txt", "s");
    // git refuses to clone a submodule from a local path unless the file protocol is allowed, so
    // permission is given for this one command.
    git_cli(repo, "-c protocol.file.allow=always submodule add -q '" + sub.string() + "' mod");
    write_text(repo / "mod/s.txt", "changed inside the submodule");

    auto got = ours(repo);
    EXPECT_EQ(got["f.txt"], "conflicted");
    // A submodule's files belong to its own repository, so an edit in there must not show up as a
    // path of the outer one.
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
    // `rfind` with position 0 can match only at the start, so this tests for a prefix and leaves
    // the rest of the message free.
    EXPECT_EQ(r.error().text().rfind("could not find repository", 0), 0u) << r.error().text();
    // The .git folder itself is accepted.
    write_text(repo / "x", "x");
    auto g = git::collect_status((repo / ".git").string());
    ASSERT_TRUE(g.has_value());
    // The one entry is "x". The folder "sub" is empty and gives no entry, and the contents of .git
    // are not listed.
    EXPECT_EQ(g->size(), 1u);
}

TEST_F(Status, OverlappingCallsShareOneRun) {
    auto repo = make_repo("r");
    for (int i = 0; i < 2000; ++i) write_text(repo / ("f" + std::to_string(i)), "x");
    std::mutex mu;
    std::condition_variable answered;
    std::vector<std::string> answers;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // The callback may run on another thread after this call has returned, so `answers` is
            // touched only under `mu`.
            git::shared_status(repo.string(), [&](const git::Result<git::StatusMap>& r) {
                std::lock_guard lock(mu);
                answers.push_back(r ? git::to_json(*r) : r.error().text());
                answered.notify_all();
            });
        });
    // Joining shows that the eight calls were made, not that they were answered. The wait below is
    // what collects the answers.
    for (auto& t : threads) t.join();
    {
        // The answers arrive from the runtime once the run is done.
        std::unique_lock lock(mu);
        // The predicate covers answers that arrived before the wait began. The time limit turns a
        // lost answer into a failed size check instead of a test that hangs.
        answered.wait_for(lock, std::chrono::seconds(60), [&] { return answers.size() == 8; });
    }
    std::lock_guard lock(mu);
    ASSERT_EQ(answers.size(), 8u);
    for (const auto& a : answers) EXPECT_EQ(a, answers.front());
    // Each entry of the JSON has one colon between path and word, and neither "f0" to "f1999" nor
    // the words contain one, so the colons count the entries.
    EXPECT_EQ(std::count(answers.front().begin(), answers.front().end(), ':'), 2000);
}

namespace {

// Writes a file, making its folders.
void put(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    write_text(p, content);
}

// Sets access and modification time of the path itself, not of a link's target. The change time
// cannot be set this way and moves to now, and the ctime case below depends on that.
void set_mtime(const fs::path& p, const timespec& t) {
    timespec both[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), both, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Reads a link's own time instead of its target's. `st` starts zeroed, so a failed call gives time
// 0 and not garbage.
timespec mtime_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mtim;
}

// One row of a table. Rows are filled by position and the defaults are both true, so a trailing
// "false, false" means git's words are not compared and the fast scan must decline. The table of
// staged changes uses this type too, with a different set of committed files.
struct FastCase {
    const char* name;
    std::function<void(const fs::path&)> change;  // after "a.txt", "b.txt", "link" and "dir/c.txt" are committed
    bool git_agrees = true;  // git and libgit2 give the same words
    bool fast = true;        // decided by the fast scan, not left to the library
};

}  // namespace

// Each case changes a committed tree; the fast scan must answer exactly what the
// library's walk answers (and, where they agree, what git answers).
TEST_F(Status, FastScanAnswersLikeTheLibrary) {
    const FastCase cases[] = {
        {"clean", [](const fs::path&) {}},
        {"same size, new content, time restored (ctime tells)",
         [](const fs::path& r) {
             // "a\n" and "A\n" are both two bytes, and the time is read before the write and put
             // back after it. Size and modification time therefore match the index, and the change
             // time is what gives the edit away.
             auto t = mtime_of(r / "a.txt");
             put(r / "a.txt", "A\n");
             set_mtime(r / "a.txt", t);
         }},
        {"racily clean: as new as the index, content changed",
         [](const fs::path& r) {
             // With the change time out of play, the stat data match completely. The index is then
             // stamped with the file's own time, so the entry is not older than the index and its
             // content has to be read to find the edit.
             git_cli(r, "config core.trustctime false");
             auto t = mtime_of(r / "a.txt");
             put(r / "a.txt", "A\n");
             set_mtime(r / "a.txt", t);
             set_mtime(r / ".git/index", t);
         }},
        {"racily clean: as new as the index, content the same",
         [](const fs::path& r) {
             // The counterpart of the row above: the entry is just as doubtful, but reading its
             // content must show it to be clean.
             auto t = mtime_of(r / "a.txt");
             set_mtime(r / ".git/index", t);
         }},
        {"touched only", [](const fs::path& r) { set_mtime(r / "b.txt", timespec{1000000000, 5}); }},
        {"executable bit", [](const fs::path& r) { fs::permissions(r / "a.txt", fs::perms::owner_exec, fs::perm_options::add); }},
        {"group executable bit only",
         [](const fs::path& r) { fs::permissions(r / "a.txt", fs::perms::group_exec, fs::perm_options::add); }},
        {"executable bit with core.filemode off",
         [](const fs::path& r) {
             // With this setting git takes the mode from the index and ignores the bit on disk, so
             // the change below must not be reported.
             git_cli(r, "config core.filemode false");
             fs::permissions(r / "a.txt", fs::perms::owner_exec, fs::perm_options::add);
         }},
        {"link retargeted, same length",
         [](const fs::path& r) {
             // A link's size is the length of its target, and "a.txt" and "b.txt" both have five
             // characters, so the size cannot reveal the change.
             fs::remove(r / "link");
             fs::create_symlink("b.txt", r / "link");
         }},
        {"file became a link",
         [](const fs::path& r) {
             fs::remove(r / "b.txt");
             fs::create_symlink("a.txt", r / "b.txt");
         }},
        {"deleted, staged, untracked and ignored everywhere",
         [](const fs::path& r) {
             fs::remove(r / "dir/c.txt");
             put(r / ".gitignore", "*.o\nout/\n");
             put(r / "new.txt", "n");
             put(r / "x.o", "o");
             fs::create_directories(r / "out/deep");
             put(r / "out/deep/z", "z");
             fs::create_directories(r / "u/v/w");
             put(r / "u/v/w/f.txt", "f");
             put(r / "u/v/w/g.o", "g");
             // git tracks files, not folders, so a tree of empty folders must give no entry at
             // all.
             fs::create_directories(r / "empty/inner");
             // No pattern matches the folder itself, just the file in it, so the key is
             // "only-ignored/sub/y.o". In contrast, "out/" is matched as a folder and gives the
             // single key "out".
             fs::create_directories(r / "only-ignored/sub");
             put(r / "only-ignored/sub/y.o", "y");
             put(r / "staged.txt", "s");
             git_cli(r, "add staged.txt");
             // b.txt stays on disk, so it is both deleted from the index and untracked, and the
             // two bits must end up in one entry.
             git_cli(r, "rm -q --cached b.txt");
         }},
        {"tracked file inside an ignored folder, and a new one beside it",
         [](const fs::path& r) {
             // The pattern cannot hide dir/c.txt, which is already tracked, so a scan may not skip
             // the whole folder just because it is ignored. git's words are not compared for this
             // row.
             put(r / ".gitignore", "dir/\n");
             put(r / "dir/new.txt", "n");
             put(r / "dir/c.txt", "changed");
         },
         false},
        {"text filter: CRLF in the tree, LF in the blob",
         [](const fs::path& r) {
             put(r / ".gitattributes", "*.txt text eol=crlf\n");
             put(r / "crlf.txt", "one\r\ntwo\r\n");
             git_cli(r, "add .gitattributes crlf.txt");
             git_cli(r, "commit -q -m crlf");
             // The old time makes the index's stat data stale and forces a look at the content. On
             // disk the file has 10 bytes and the blob 8, so comparing raw bytes would call it
             // modified; the line endings must be converted first.
             set_mtime(r / "crlf.txt", timespec{1000000000, 0});
         }},
        {"assume-unchanged, edited",
         [](const fs::path& r) {
             // The flag tells git to take the entry as unchanged without looking at the file, so
             // the edit below must not appear in any of the answers.
             git_cli(r, "update-index --assume-unchanged a.txt");
             put(r / "a.txt", "edited while assumed unchanged\n");
         }},
        {"skip-worktree, edited",
         [](const fs::path& r) {
             git_cli(r, "update-index --skip-worktree a.txt");
             put(r / "a.txt", "edited while skipped\n");
         }},
        {"assume-unchanged, removed with its folder",
         [](const fs::path& r) {
             // The flag holds for missing files as well: neither path may be reported as deleted,
             // even though the whole folder "dir" is gone.
             git_cli(r, "update-index --assume-unchanged a.txt dir/c.txt");
             fs::remove(r / "a.txt");
             fs::remove_all(r / "dir");
         }},
        {"skip-worktree, removed",
         [](const fs::path& r) {
             git_cli(r, "update-index --skip-worktree a.txt");
             fs::remove(r / "a.txt");
         }},
        {"skip-worktree folder removed, and a file of it edited and staged",
         [](const fs::path& r) {
             git_cli(r, "update-index --skip-worktree dir/c.txt");
             fs::remove_all(r / "dir");
             // The flag excuses the working tree but not the index. b.txt differs from HEAD in the
             // index and is then removed from disk, so the staged change must still show while the
             // missing file must not count as deleted.
             put(r / "b.txt", "staged");
             git_cli(r, "add b.txt");
             git_cli(r, "update-index --skip-worktree b.txt");
             fs::remove(r / "b.txt");
         }},
        {"folder gone, its files deleted", [](const fs::path& r) { fs::remove_all(r / "dir"); }},
        {"tracked folder now a file",
         [](const fs::path& r) {
             // The index has dir/c.txt while the disk has a plain file named "dir". The fast scan
             // is expected to decline this, as it is the reverse case in the next row.
             fs::remove_all(r / "dir");
             put(r / "dir", "file");
         },
         true, false},
        {"tracked file now a folder",
         [](const fs::path& r) {
             fs::remove(r / "b.txt");
             put(r / "b.txt/inner", "i");
         },
         true, false},
        {"repositories inside untracked folders",
         [](const fs::path& r) {
             // The nested repositories differ in what they hold: a file, nothing but .git, ignored
             // files alone, or another repository one level down. The fast scan must treat each as
             // the library does; git's words are not compared.
             put(r / "vendor/lib/x", "x");  // a repository with a file, one level down
             git_cli(r / "vendor/lib", "init -q");
             put(r / "s1/x", "x");
             git_cli(r / "s1", "init -q");
             fs::create_directories(r / "s3");  // nothing but its .git
             git_cli(r / "s3", "init -q");
             put(r / ".gitignore", "*.o\n");
             put(r / "s4/z.o", "o");  // nothing but ignored files
             git_cli(r / "s4", "init -q");
             fs::create_directories(r / "s5/in");
             git_cli(r / "s5/in", "init -q");
             put(r / "s7/.GIT/k", "k");  // not a repository, yet never listed
         },
         false},
        {"names compared without case",
         [](const fs::path& r) {
             // Ignoring case, a.txt in the index and A.txt on disk are one file. Matching names
             // byte by byte would give a deleted and an untracked entry, and the fast scan is
             // expected to leave this to the library.
             git_cli(r, "config core.ignorecase true");
             fs::rename(r / "a.txt", r / "A.txt");
         },
         false, false},
        {"special file", [](const fs::path& r) { ASSERT_EQ(::mkfifo((r / "pipe").c_str(), 0600), 0); }, false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a repository of its own, so one row's settings, flags and index cannot
        // leak into the next.
        auto repo = make_repo("fast" + std::to_string(n++));
        put(repo / "a.txt", "a\n");
        put(repo / "b.txt", "bb\n");
        put(repo / "dir/c.txt", "c\n");
        fs::create_symlink("a.txt", repo / "link");
        git_cli(repo, "add -A");
        git_cli(repo, "commit -q -m base");
        c.change(repo);
        // Checked in both directions: a row marked as left to the library fails if the fast scan
        // starts deciding it, just as an ordinary row fails if the scan declines.
        EXPECT_EQ(fast_agrees(repo), c.fast);
        auto got = ours(repo);
        if (c.git_agrees) {
            EXPECT_EQ(got, oracle(repo));
        }
    }
}

TEST_F(Status, FastScanDecidesTheCommonCases) {
    auto repo = make_repo("common");
    for (int d = 0; d < 40; ++d)
        for (int f = 0; f < 5; ++f) put(repo / ("d" + std::to_string(d)) / ("f" + std::to_string(f)), "x");
    put(repo / ".gitignore", "*.log\n");
    git_cli(repo, "add -A");
    git_cli(repo, "commit -q -m base");
    put(repo / "d3/f1", "changed");
    put(repo / "d7/new", "n");
    put(repo / "d9/x.log", "l");
    fs::remove(repo / "d11/f0");
    EXPECT_TRUE(fast_agrees(repo));

    // A linked worktree: an index of its own, a .git file at its root.
    auto linked = t / "linked";
    git_cli(repo, "worktree add -q '" + linked.string() + "'");
    write_text(linked / "d3/f2", "changed in the worktree");
    write_text(linked / "d5/new", "n");
    EXPECT_TRUE(fast_agrees(linked));
    // git is asked inside the linked worktree, so its own index and files are compared, not those
    // of the main repository.
    EXPECT_EQ(ours(linked), oracle(linked));

    // A submodule (clean, edited inside, moved to another commit) is not looked into.
    auto sub = make_repo("sub");
    commit_file(sub, "s.txt", "s");
    git_cli(repo, "-c protocol.file.allow=always submodule add -q '" + sub.string() + "' mod");
    git_cli(repo, "commit -q -m sub");
    // git's own answer is not compared from here on, since git does look inside submodules by
    // default. The two scans just have to agree with each other.
    put(repo / "mod/s.txt", "edited inside");
    EXPECT_TRUE(fast_agrees(repo));
    // Moves the submodule's HEAD away from the commit recorded in the outer index, which is a
    // change of the entry "mod" itself and not of a file inside it.
    commit_file(repo / "mod", "t.txt", "t");
    EXPECT_TRUE(fast_agrees(repo));
}

// What the index changes against HEAD, after the ways git and this program write an
// index: the cache of tree ids in it, cut or kept, must never hide a staged change.
TEST_F(Status, StagedChangesMatchGitWhateverWroteTheIndex) {
    // These rows start from the files committed in the loop below, not from those named at
    // `FastCase`. Most rows touch a path two folders down or swap a file for a folder, where a
    // cached tree id that outlived the change would make the folder look equal to HEAD.
    const FastCase cases[] = {
        {"staged edit two folders down", [](const fs::path& r) {
             put(r / "dir/sub/d.txt", "staged");
             git_cli(r, "add dir/sub/d.txt");
         }},
        {"entry swapped by update-index, the file untouched",
         [](const fs::path& r) {
             // Puts the blob of top.txt into the entry for other/deep/f.txt without touching the
             // file. The entry now differs from HEAD and from the disk, and the file's own stat
             // data give no hint of it.
             git_cli(r, "update-index --cacheinfo 100644," + git_cli(r, "rev-parse HEAD:top.txt") + ",other/deep/f.txt");
         }},
        {"executable bit staged by update-index", [](const fs::path& r) { git_cli(r, "update-index --chmod=+x dir/c.txt"); }},
        {"new, removed and moved across folders",
         [](const fs::path& r) {
             put(r / "other/new.txt", "n");
             git_cli(r, "add other/new.txt");
             git_cli(r, "rm -q dir/c.txt");
             git_cli(r, "mv other/deep/f.txt dir/sub/f.txt");
         }},
        {"file replaced by a folder of the same name",
         [](const fs::path& r) {
             // The path goes from a blob to a folder, so HEAD and the index have entries of
             // different kinds under one name. The answer must hold dir.txt as deleted and
             // dir.txt/inner as added.
             git_cli(r, "rm -q dir.txt");
             put(r / "dir.txt/inner", "i");
             git_cli(r, "add dir.txt/inner");
         }},
        {"folder replaced by a file of the same name",
         [](const fs::path& r) {
             // `git rm -r` also deletes the files and the folders this empties, so the name
             // "other" is free for the file written next.
             git_cli(r, "rm -rq other");
             put(r / "other", "now a file");
             git_cli(r, "add other");
         }},
        {"file staged as a link", [](const fs::path& r) {
             fs::remove(r / "top.txt");
             fs::create_symlink("dir.txt", r / "top.txt");
             git_cli(r, "add top.txt");
         }},
        {"index version 4 with staged changes",
         [](const fs::path& r) {
             // Version 4 stores each path as a difference from the one before it, so a single
             // misread name would spoil those that follow. New, edited and removed entries are all
             // staged to exercise that.
             git_cli(r, "update-index --index-version 4");
             put(r / "dir/sub/d2.txt", "d2");
             put(r / "dir/sub/d.txt", "staged");
             git_cli(r, "add dir/sub");
             git_cli(r, "rm -q --cached other/e.txt");
         }},
        {"committed by git: the whole cache kept", [](const fs::path& r) {
             put(r / "dir/c.txt", "committed");
             git_cli(r, "commit -q -am next");
         }},
        {"committed here: the library writes the index",
         [](const fs::path& r) {
             put(r / "dir/sub/d.txt", "committed here");
             put(r / "other/new.txt", "new");
             ASSERT_TRUE(git::commit_all(r.string(), "here", std::nullopt, std::nullopt).has_value());
             // Written after the commit, so the index the library wrote has to hold up in both
             // directions: nothing staged against HEAD, and one file modified in the working tree.
             put(r / "other/e.txt", "edited after");
         }},
        {"index rebuilt without a cache of trees",
         [](const fs::path& r) {
             // Without an index, `git add -A` builds every entry again from the files on disk, so
             // the one edited file must come out as the single staged change.
             fs::remove(r / ".git/index");
             put(r / "other/e.txt", "staged into a fresh index");
             git_cli(r, "add -A");
         }},
        {"HEAD unborn, everything staged", [](const fs::path& r) { git_cli(r, "checkout -q --orphan fresh"); }},
        {"HEAD moved, the index left behind", [](const fs::path& r) { git_cli(r, "reset -q --soft HEAD~1"); }},
        {"sparse checkout without a sparse index: entries skipped in the work tree",
         [](const fs::path& r) {
             git_cli(r, "sparse-checkout set --cone dir");
             // Stages a change below "other", a folder the sparse checkout has just taken off the
             // disk, so the index must be compared with HEAD even where there are no files to look
             // at.
             git_cli(r, "update-index --cacheinfo 100644," + git_cli(r, "rev-parse HEAD:top.txt") + ",other/e.txt");
         }},
        {"split index", [](const fs::path& r) { git_cli(r, "update-index --split-index"); }, true, false},
        {"sparse index", [](const fs::path& r) { git_cli(r, "sparse-checkout set --cone --sparse-index dir"); }, true,
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto repo = make_repo("staged" + std::to_string(n++));
        // The names are chosen for their order: '.' sorts before '/', so "dir.txt" comes before
        // "dir/c.txt" although "dir" is the shorter name. A walk that compares folder names
        // without their slash would get out of step here.
        for (const char* p : {"top.txt", "dir.txt", "dir/c.txt", "dir/sub/d.txt", "other/e.txt", "other/deep/f.txt"})
            put(repo / p, p);
        git_cli(repo, "add -A");
        git_cli(repo, "commit -q -m one");
        // The second commit gives the row that runs `reset --soft HEAD~1` a parent to go back to.
        // That parent lacks other/deep/g.txt, so the file must then show as added.
        put(repo / "other/deep/g.txt", "g");
        git_cli(repo, "add -A");
        git_cli(repo, "commit -q -m two");
        c.change(repo);
        if (c.fast) {
            EXPECT_TRUE(fast_agrees(repo));
            EXPECT_EQ(ours(repo), oracle(repo));
        } else {
            // Left to the git program, which reads both: git's answer, never a wrong list.
            git::forget_kept_indexes();
            // No value is required here, not merely a right one: the fast scan has to notice that
            // it cannot read this index, since a guess from a partial reading would look like a
            // normal answer.
            EXPECT_FALSE(git::quick_status_at(repo.string(), git::StatusMode::Tree).has_value());
            auto r = git::collect_status(repo.string());
            std::map<std::string, std::string> got;
            // On an error the loop runs over an empty map, so `r` is not dereferenced without a
            // value.
            for (const auto& e : r ? *r : git::StatusMap{}) got[e.path] = e.word;
            if (r) {
                EXPECT_EQ(got, oracle(repo));
            } else {
                // An error is accepted in place of a list, provided it names the index extension
                // as the cause.
                EXPECT_NE(r.error().text().find("extension"), std::string::npos) << r.error().text();
            }
            // Refused again without a change; read again once git writes a plain index.
            EXPECT_FALSE(git::quick_status_at(repo.string(), git::StatusMode::Tree).has_value());
            // Brings the index back to a plain one. The refusals above must not stick to the
            // repository: the next quick call has to read the new index and decide.
            git_cli(repo, std::string(c.name) == "split index" ? "update-index --no-split-index"
                                                               : "sparse-checkout disable");
            // A fresh staged change makes the right answer differ from the earlier one, so an
            // answer kept from before would be caught.
            put(repo / "dir/c.txt", "staged after");
            git_cli(repo, "add dir/c.txt");
            auto quick = git::quick_status_at(repo.string(), git::StatusMode::Tree);
            auto slow = git::library_status_at(repo.string(), git::StatusMode::Tree);
            ASSERT_TRUE(quick.has_value());
            ASSERT_TRUE(slow.has_value());
            EXPECT_EQ(shown(*quick), shown(*slow));
            EXPECT_EQ(ours(repo), oracle(repo));
        }
    }
}

// The index and the working tree change while status runs: every answer is one the
// repository had, before or after a change, never a mix of two.
TEST_F(Status, ChangedDuringAScanGivesOldOrNewAnswer) {
    auto repo = make_repo("moving");
    for (int d = 0; d < 60; ++d)
        for (int f = 0; f < 20; ++f) put(repo / ("d" + std::to_string(d)) / ("f" + std::to_string(f)), "x");
    git_cli(repo, "add -A");
    git_cli(repo, "commit -q -m base");
    // State A: "staged.txt" staged, the folder "u" untracked. State B: nothing staged,
    // the folder named "v" instead. Each flip is one rename of the index and one of the folder.
    put(repo / "staged.txt", "s");
    git_cli(repo, "add staged.txt");
    // The two indexes are saved as files, so a flip later on just swaps a file and no git command
    // has to run in between.
    fs::copy_file(repo / ".git/index", repo / ".git/index-a");
    git_cli(repo, "rm -q --cached staged.txt");
    fs::copy_file(repo / ".git/index", repo / ".git/index-b");
    fs::create_directories(repo / "u");
    for (int i = 0; i < 30; ++i) put(repo / "u" / ("n" + std::to_string(i)), "n");
    fs::copy_file(repo / ".git/index-a", repo / ".git/index", fs::copy_options::overwrite_existing);

    // Every state the flips below pass through: index A or B, folder "u" or "v".
    std::set<std::string> states;
    // Builds the four allowed answers while nothing else runs. The folder is renamed back after
    // each use, so the loop ends with index B in place and the folder named "u", which is where
    // the flipping thread starts.
    for (const char* index : {".git/index-a", ".git/index-b"})
        for (bool renamed : {false, true}) {
            if (renamed) fs::rename(repo / "u", repo / "v");
            fs::copy_file(repo / index, repo / ".git/index", fs::copy_options::overwrite_existing);
            states.insert(git::to_json(*git::collect_status(repo.string())));
            if (renamed) fs::rename(repo / "v", repo / "u");
        }
    // If two states gave the same JSON, a mixed answer could pass for a valid one, so all four
    // must differ.
    ASSERT_EQ(states.size(), 4u);

    // A scan that keeps racing changes gives up after a few tries and asks the
    // `git` program, which has no such guard: the flips leave each scan room to
    // finish, however slow this machine is right now.
    auto pause = std::chrono::milliseconds(20);
    for (int i = 0; i < 5; ++i) {
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(git::collect_status(repo.string()).has_value());
        // At least twice the slowest of five runs and no less than 20 ms: a slowest run of 35 ms
        // gives 70 ms, one of 6 ms leaves it at 20.
        pause = std::max(pause, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    2 * (std::chrono::steady_clock::now() - start)));
    }

    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        // One change at a time, starting from index B with "u": the first round puts B in again
        // and renames to "v", the next goes to A with "v" and then A with "u", and the third goes
        // to B with "u". Each stop is one of the four recorded states.
        for (bool in_a = true; !stop; in_a = !in_a) {
            // Copied beside the index and then renamed over it, since a rename replaces the file
            // in one step. Copying straight onto the index would let a scan read a half-written
            // file, a state git itself does not produce.
            fs::copy_file(repo / (in_a ? ".git/index-b" : ".git/index-a"), repo / ".git/index.next",
                          fs::copy_options::overwrite_existing);
            fs::rename(repo / ".git/index.next", repo / ".git/index");
            std::this_thread::sleep_for(pause);
            fs::rename(repo / (in_a ? "u" : "v"), repo / (in_a ? "v" : "u"));
            std::this_thread::sleep_for(pause);
        }
    });
    int known = 0, other = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
        auto r = git::collect_status(repo.string());
        ASSERT_TRUE(r.has_value());
        if (states.count(git::to_json(*r)))
            ++known;
        else
            ++other;
    }
    stop = true;
    flipper.join();
    // Shows that at least one scan finished during the two seconds; without it, a count of zero
    // mixed answers could mean that nothing was tested.
    EXPECT_GT(known, 0);
    EXPECT_EQ(other, 0) << "answers of no state the repository was in: " << other << " of " << known + other;
}

namespace {

// The same folding as `ours`, but without running the fast scan against the library, since some of
// the repositories below have an index the fast scan does not read.
std::map<std::string, std::string> words(const git::Result<git::StatusMap>& r) {
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    std::map<std::string, std::string> out;
    if (r)
        for (const auto& e : *r) out[e.path] = e.word;
    return out;
}

using Words = std::map<std::string, std::string>;

// One row of the table below. `status` is checked against git before it is used to judge the
// answer given here, and an empty `left` means that the commit must leave a clean tree.
struct PeopleCase {
    const char* name;
    std::function<void(const fs::path&)> make;  // after "base.txt" is committed
    Words status;                               // git's answer, word for word
    std::function<void(const fs::path&)> judge;  // git's checks of the commit made here
    Words left = {};                            // git's answer after that commit
};

}  // namespace

// Repositories as people have them: the status is git's answer, and a commit made
// here is the one git would make (judged by git, git-lfs and `git fsck --strict`).
TEST_F(Status, RepositoriesPeopleHaveAnswerAndCommitAsGitDoes) {
    // Makes a file look changed by its stat data while its bytes stay the same. A status that
    // trusts the time, or compares the disk with the blob without running the clean filter, would
    // report it as modified.
    const auto rewrite_same = [](const fs::path& p) {
        std::string same = read_text(p);
        put(p, same);
        set_mtime(p, timespec{1000000000, 0});  // the index's stat data no longer match
    };
    // Two folders, so that a sparse checkout of "dir" has something to leave out.
    const auto two_folders = [](const fs::path& r) {
        put(r / "dir/a", "a\n");
        put(r / "other/b", "b\n");
        git_cli(r, "add -A");
        git_cli(r, "commit -q -m two");
    };
    const PeopleCase cases[] = {
        {"Git LFS: a binary changed, another rewritten unchanged",
         [&](const fs::path& r) {
             git_cli(r, "lfs install --local");
             git_cli(r, "lfs track '*.bin'");
             // The length is passed because the content has a NUL inside, at which a plain C
             // string would end.
             put(r / "a.bin", std::string("\x89PNG\0\x01\x02 first", 14));
             put(r / "same.bin", std::string("\0\0same\xff", 7));
             git_cli(r, "add -A");
             git_cli(r, "commit -q -m binaries");
             put(r / "a.bin", std::string("\x89PNG\0\x03\x04 second", 15));
             rewrite_same(r / "same.bin");
         },
         {{"a.bin", "modified"}},
         [](const fs::path& r) {
             // The blob must be the small LFS pointer text. Finding the binary itself there would
             // mean that the commit skipped the clean filter.
             EXPECT_EQ(git_cli(r, "cat-file -p HEAD:a.bin").rfind("version https://git-lfs.github.com/spec/v1", 0), 0u);
             // same.bin must be missing from this list: it was rewritten with the same bytes, so
             // its pointer and its blob id stay as they were.
             EXPECT_EQ(git_cli(r, "diff --name-only HEAD~1 HEAD"), "a.bin");
             EXPECT_NE(git_cli(r, "lfs fsck").find("Git LFS fsck OK"), std::string::npos);
         }},
        {"a tr clean filter",
         [&](const fs::path& r) {
             git_cli(r, "config filter.up.clean 'tr a-z A-Z'");
             put(r / ".gitattributes", "*.up filter=up\n");
             put(r / "a.up", "hello\n");
             put(r / "b.up", "bee\n");
             git_cli(r, "add -A");
             git_cli(r, "commit -q -m up");
             // On disk the file is "hello\n" and its blob is "HELLO\n", the same length. Only
             // running the filter shows that nothing has changed.
             rewrite_same(r / "a.up");
             put(r / "b.up", "bees\n");
             put(r / "c.up", "new\n");
         },
         {{"b.up", "modified"}, {"c.up", "untracked"}},
         [](const fs::path& r) {
             // `git_cli` gives the output without its last newline, so "BEES" here stands for a
             // blob that also has one.
             EXPECT_EQ(git_cli(r, "cat-file -p HEAD:b.up"), "BEES");
             EXPECT_EQ(git_cli(r, "cat-file -p HEAD:c.up"), "NEW");
             EXPECT_EQ(git_cli(r, "diff --name-only HEAD~1 HEAD"), "b.up\nc.up");
         }},
        {"a sparse index",
         [&](const fs::path& r) {
             two_folders(r);
             // Takes other/b off the disk and folds the folder "other" into a single index entry.
             git_cli(r, "sparse-checkout set --cone --sparse-index dir");
             put(r / "dir/a", "a2\n");
             put(r / "dir/new", "n\n");
             put(r / "newtop", "t\n");
         },
         {{"dir/a", "modified"}, {"dir/new", "untracked"}, {"newtop", "untracked"}},
         [](const fs::path& r) {
             // other/b is not on disk, yet it must still be in the new commit. A commit built from
             // the files at hand would delete it.
             EXPECT_EQ(git_cli(r, "ls-tree -r --name-only HEAD"), "base.txt\ndir/a\ndir/new\nnewtop\nother/b");
             EXPECT_EQ(git_cli(r, "cat-file -p HEAD:dir/a"), "a2");
         }},
        {"a split index",
         [&](const fs::path& r) {
             two_folders(r);
             // Moves the entries into a shared index file, to which .git/index then just refers.
             // Reading .git/index alone would miss the committed files.
             git_cli(r, "update-index --split-index");
             put(r / "dir/a", "a2\n");
             fs::remove(r / "other/b");
             put(r / "n", "n\n");
         },
         {{"dir/a", "modified"}, {"other/b", "deleted"}, {"n", "untracked"}},
         [](const fs::path& r) { EXPECT_EQ(git_cli(r, "ls-tree -r --name-only HEAD"), "base.txt\ndir/a\nn"); }},
        {"repositories nested in the tree, one with a commit and one without",
         [](const fs::path& r) {
             put(r / "vendor/lib/x", "x\n");
             git_cli(r / "vendor/lib", "init -q");
             git_cli(r / "vendor/lib", "add x");
             git_cli(r / "vendor/lib", "commit -q -m x");
             put(r / "vendor/empty/e", "e\n");
             git_cli(r / "vendor/empty", "init -q");
             put(r / "y.txt", "y\n");
         },
         {{"vendor/lib", "untracked"}, {"vendor/empty", "untracked"}, {"y.txt", "untracked"}},
         [](const fs::path& r) {
             // Mode 160000 records a nested repository by the id of its commit, not by its files.
             // vendor/empty has no commit to point to, so it cannot be recorded and is still
             // untracked afterwards.
             EXPECT_EQ(git_cli(r, "ls-files -s vendor"),
                       "160000 " + git_cli(r / "vendor/lib", "rev-parse HEAD") + " 0\tvendor/lib");
             EXPECT_EQ(git_cli(r, "ls-tree -r --name-only HEAD"), "base.txt\nvendor/lib\ny.txt");
         },
         {{"vendor/empty", "untracked"}}},
        {"a pattern that re-includes a file under an excluded folder",
         [](const fs::path& r) {
             put(r / "dir/t.txt", "t\n");
             git_cli(r, "add -A");
             git_cli(r, "commit -q -m dir");
             // A file cannot be re-included while a folder above it is excluded. "!keep.tmp"
             // therefore rescues the file at the top but not dir/keep.tmp, which stays ignored and
             // out of the commit, while dir/t.txt remains because it was already tracked.
             put(r / ".git/info/exclude", "dir/\n");
             put(r / ".gitignore", "*.tmp\n!keep.tmp\n");
             put(r / "dir/keep.tmp", "k\n");
             put(r / "keep.tmp", "k\n");
         },
         {{".gitignore", "untracked"}, {"keep.tmp", "untracked"}, {"dir/keep.tmp", "ignored"}},
         [](const fs::path& r) { EXPECT_EQ(git_cli(r, "ls-tree -r --name-only HEAD"), ".gitignore\nbase.txt\ndir/t.txt\nkeep.tmp"); },
         {{"dir/keep.tmp", "ignored"}}},
        {"a staged new file flagged assume-unchanged, beside an intent-to-add entry",
         [](const fs::path& r) {
             put(r / "new.txt", "n\n");
             git_cli(r, "add new.txt");
             // The flag covers differences between index and disk. The file is still new against
             // HEAD, so it must be shown as added and must go into the commit.
             git_cli(r, "update-index --assume-unchanged new.txt");
             put(r / "ita.txt", "i\n");
             // Records the path without its content, so the commit has to take the content from
             // the disk.
             git_cli(r, "add -N ita.txt");
         },
         {{"new.txt", "added"}, {"ita.txt", "added"}},
         [](const fs::path& r) { EXPECT_EQ(git_cli(r, "ls-tree -r --name-only HEAD"), "base.txt\nita.txt\nnew.txt"); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto repo = make_repo("people" + std::to_string(n++));
        commit_file(repo, "base.txt", "base\n");
        c.make(repo);
        // git is asked first, so a row with a wrong expectation is reported as such and skipped,
        // instead of looking like a fault of the status code.
        if (oracle(repo) != c.status) {
            ADD_FAILURE() << "git's own answer differs from the row's";
            continue;
        }
        git::forget_kept_indexes();
        EXPECT_EQ(words(git::collect_status(repo.string())), c.status);

        std::string before = git_cli(repo, "rev-parse HEAD");
        auto made = git::commit_all(repo.string(), "as people commit", std::nullopt, std::nullopt);
        if (!made) {
            ADD_FAILURE() << made.error().text();
            continue;
        }
        // The old HEAD must be the direct parent of the new one, which shows that exactly one
        // commit was put on top of it.
        EXPECT_EQ(git_cli(repo, "rev-parse HEAD~1"), before);
        // The value returned by `commit_all` is the short id, in the same length as git's own
        // abbreviation.
        EXPECT_EQ(git_cli(repo, "rev-parse --short HEAD"), *made);
        EXPECT_EQ(git_status_code(repo, "fsck --strict"), 0);
        c.judge(repo);
        EXPECT_EQ(oracle(repo), c.left) << "git's answer after the commit";
        // Asked without forgetting the kept index, so an index remembered from before the commit
        // must not show through in this answer.
        EXPECT_EQ(words(git::collect_status(repo.string())), c.left);
    }
}
