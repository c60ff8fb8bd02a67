// Status of a 100,000-file repository beside the git program, runs interleaved
// (run by hand, never by CI; prints medians and ratios, goal 0.6x):
//   (a) collect_status, index kept from the call before   vs  git status --porcelain=v2 -uall --ignored=matching
//   (b) collect_status, first call (index read afresh)    vs  the same
//   (c) repo_summary                                      vs  git status --porcelain + git rev-list --left-right --count @{u}...HEAD
//   (d) libgit2's own walk, what (a) used before           vs  the same as (a)
//   (e) collect_status right after a `git add` (untimed) changed the index  vs  the same as (a)
// Build: ninja -C build vorel_status_bench; run: build/tests/git/vorel_status_bench [files]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "git/fast_status.h"
#include "git/status.h"
#include "git/summary.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs `argv` in `dir` with its output dropped; answers the exit status.
int run(const fs::path& dir, std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void must(const fs::path& dir, std::vector<std::string> argv) {
    std::string shown;
    for (const auto& a : argv) shown += a + " ";
    if (run(dir, std::move(argv)) != 0) {
        fmt::print(stderr, "failed: {}in {}\n", shown, dir.string());
        std::exit(1);
    }
}

double ms_of(const std::function<void()>& fn) {
    auto a = Clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(Clock::now() - a).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Pair {
    std::string what;
    std::function<void()> ours, peer;
    std::vector<double> a, b;
    std::function<void()> prepare = [] {};  // untimed, before each of ours
};

}  // namespace

int main(int argc, char** argv) {
    int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = std::getenv("BENCH_RUNS") ? std::max(1, std::atoi(std::getenv("BENCH_RUNS"))) : 7;
    char tmpl[] = "/tmp/vorel-status-bench-XXXXXX";
    fs::path root = ::mkdtemp(tmpl);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_AUTHOR_NAME", "Bench", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "bench@example.invalid", 1);
    ::setenv("GIT_COMMITTER_NAME", "Bench", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "bench@example.invalid", 1);

    // `files` committed files in folders of 1,000; an upstream 3 commits ahead, the
    // branch 2 commits ahead of it; then 100 modified, 10 deleted, 20 untracked files
    // and an ignored folder.
    fs::path work = root / "repo";
    for (int i = 0; i < files; ++i) {
        fs::path dir = work / fmt::format("d{:03}", i / 1000);
        if (i % 1000 == 0) fs::create_directories(dir);
        std::ofstream(dir / fmt::format("f{:04}.txt", i % 1000)) << "file " << i << '\n';
    }
    std::ofstream(work / ".gitignore") << "build/\n";
    must(work, {"git", "init", "-q", "-b", "main"});
    must(work, {"git", "add", "-A"});
    must(work, {"git", "commit", "-q", "-m", "files"});
    must(root, {"git", "clone", "-q", "--bare", work.string(), (root / "up.git").string()});
    for (int i = 0; i < 3; ++i)
        must(root / "up.git", {"sh", "-c", "git update-ref refs/heads/main $(git commit-tree main^{tree} -p main -m up)"});
    must(work, {"git", "remote", "add", "origin", (root / "up.git").string()});
    must(work, {"git", "fetch", "-q", "origin"});
    must(work, {"git", "branch", "-q", "-u", "origin/main", "main"});
    for (int i = 0; i < 2; ++i) must(work, {"git", "commit", "-q", "--allow-empty", "-m", "local"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // no racily clean entries below
    int dirs = (files + 999) / 1000;
    for (int i = 0; i < 100; ++i)
        std::ofstream(work / fmt::format("d{:03}", i % dirs) / fmt::format("f{:04}.txt", 500 + i / dirs)) << "changed\n";
    for (int i = 0; i < 10; ++i) fs::remove(work / "d000" / fmt::format("f{:04}.txt", 900 + i));
    for (int i = 0; i < 20; ++i) std::ofstream(work / fmt::format("new-{}.txt", i)) << i;
    fs::create_directories(work / "build/out");
    std::ofstream(work / "build/out/bin") << "b";

    const std::string path = work.string();
    size_t entries = git::collect_status(path)->size();
    auto summary = git::repo_summary(work);
    auto quick = git::quick_status_at(path, git::StatusMode::Tree);
    auto slow = git::library_status_at(path, git::StatusMode::Tree);
    if (!quick || !slow || *quick != *slow) {
        fmt::print(stderr, "the fast scan did not answer, or answered differently from libgit2's walk\n");
        return 1;
    }
    fmt::print("status bench: {} files, {} status entries, summary {} changed, {} ahead, {} behind; {} interleaved runs\n",
               files, entries, summary.changed, summary.ahead, summary.behind, runs);

    auto git_status = [&] { run(work, {"git", "status", "--porcelain=v2", "-uall", "--ignored=matching"}); };
    std::vector<Pair> pairs;
    pairs.push_back({"(a) git_status, index kept", [&] { git::collect_status(path); }, git_status, {}, {}});
    pairs.push_back({"(b) git_status, first call",
                     [&] {
                         git::forget_kept_indexes();
                         git::collect_status(path);
                     },
                     git_status, {}, {}});
    pairs.push_back({"(c) workspace_repo_summary", [&] { git::repo_summary(work); },
                     [&] {
                         run(work, {"git", "status", "--porcelain"});
                         run(work, {"git", "rev-list", "--left-right", "--count", "@{u}...HEAD"});
                     },
                     {}, {}});
    pairs.push_back({"(d) libgit2's walk (before)", [&] { git::library_status_at(path, git::StatusMode::Tree); },
                     git_status, {}, {}});
    // A stage between calls: the index on disk is new each time, as after every add or commit.
    int stage = 0;
    const fs::path staged = work / "d001" / "f0007.txt";
    pairs.push_back({"(e) git_status, index changed", [&] { git::collect_status(path); }, git_status, {}, {},
                     [&] {
                         std::ofstream(staged) << "staged " << ++stage << '\n';
                         must(work, {"git", "add", "d001/f0007.txt"});
                     }});
    for (auto& p : pairs) {  // warm-up
        p.ours();
        p.peer();
    }
    for (int r = 0; r < runs; ++r)
        for (auto& p : pairs) {
            if (r % 2) {
                p.b.push_back(ms_of(p.peer));
                p.prepare();
                p.a.push_back(ms_of(p.ours));
            } else {
                p.prepare();
                p.a.push_back(ms_of(p.ours));
                p.b.push_back(ms_of(p.peer));
            }
        }
    fmt::print("\nMedians (ms); the goal for (a) to (c) and (e) is 0.6x\n");
    for (auto& p : pairs) {
        double a = median(p.a), b = median(p.b);
        fmt::print("{:<32} vorel {:8.1f}   git {:8.1f}   ratio {:.2f}x\n", p.what, a, b, a / b);
    }
    fs::remove_all(root);
    return 0;
}
