// Side-by-side timings of the Git library against the git program on the same
// repositories (run by hand, never by CI; prints medians and ratios):
//   (a) collect_status on 100,000 files  vs  git status --porcelain=v2 -uall --ignored=matching
//   (b) commit_history, 500 of 100,000 commits (no commit-graph file)  vs  git log --topo-order -500:
//       the first call for the repository, and the calls after it with the same references
//   (c) the same with the commit-graph file `git gc` writes, and (d) with a split chain of
//       two layers and 200 commits that no layer holds yet
// Build: ninja -C build vorel_git_bench; run: build/tests/git/vorel_git_bench [files] [commits]
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "git/history.h"
#include "git/status.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int sh(const std::string& cmd) {
    int s = std::system(cmd.c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

std::string capture(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

double median_ms(int runs, const std::function<void()>& fn) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto a = Clock::now();
        fn();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

void report(const char* what, double ours, double peer) {
    fmt::print("{:<62} vorel {:8.1f} ms   git {:8.1f} ms   ratio {:.2f}x\n", what, ours, peer, ours / peer);
}

// Processor time (user + system) of this process and of its waited-for children, in ms:
// steadier than the clock on a busy machine.
double cpu_ms(int who) {
    rusage r{};
    ::getrusage(who, &r);
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

// Median wall and processor times of `fn`, `who` saying whose processor time counts.
std::pair<double, double> median_wall_cpu(int runs, int who, const std::function<void()>& fn) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        double c = cpu_ms(who);
        auto a = Clock::now();
        fn();
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
        cpu.push_back(cpu_ms(who) - c);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

// The medians of `ours` (this process's processor time) and `peer` (its children's),
// run in turns so that both meet the same load on a shared machine.
struct SideBySide {
    std::pair<double, double> ours, peer;  // wall, processor
};
SideBySide median_side_by_side(int runs, const std::function<void()>& ours, const std::function<void()>& peer) {
    std::vector<double> ow, oc, pw, pc;
    for (int i = 0; i < runs; ++i) {
        for (auto [fn, who, wall, cpu] :
             {std::tuple{&ours, RUSAGE_SELF, &ow, &oc}, std::tuple{&peer, RUSAGE_CHILDREN, &pw, &pc}}) {
            double c = cpu_ms(who);
            auto a = Clock::now();
            (*fn)();
            wall->push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
            cpu->push_back(cpu_ms(who) - c);
        }
    }
    auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {{median(ow), median(oc)}, {median(pw), median(pc)}};
}

}  // namespace

int main(int argc, char** argv) {
    int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    int commits = argc > 2 ? std::atoi(argv[2]) : 100000;
    const int runs = std::getenv("BENCH_RUNS") ? std::atoi(std::getenv("BENCH_RUNS")) : 5;
    char tmpl[] = "/tmp/vorel-git-bench-XXXXXX";
    fs::path root = ::mkdtemp(tmpl);
    const std::string env = "GIT_CONFIG_NOSYSTEM=1 HOME='" + root.string() + "' ";
    std::ofstream(root / ".gitconfig") << "[user]\n\tname = Bench\n\temail = bench@example.invalid\n";
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);

    // (a) A work tree of `files` files in folders of 1,000, 100 modified, 30 untracked,
    // one ignored folder.
    fs::path work = root / "status";
    fs::create_directories(work);
    for (int i = 0; i < files; ++i) {
        fs::path dir = work / fmt::format("d{:03}", i / 1000);
        if (i % 1000 == 0) fs::create_directories(dir);
        std::ofstream(dir / fmt::format("f{}.txt", i)) << i << '\n';
    }
    std::ofstream(work / ".gitignore") << "build/\n";
    sh("cd '" + work.string() + "' && " + env + "git init -q -b main && " + env + "git add -A && " + env +
       "git commit -q -m files");
    for (int i = 0; i < 100; ++i) {
        int n = i * (files / 100);
        std::ofstream(work / fmt::format("d{:03}", n / 1000) / fmt::format("f{}.txt", n), std::ios::app) << "x";
    }
    fs::create_directories(work / "build/out");
    std::ofstream(work / "build/out/bin") << "b";
    for (int i = 0; i < 30; ++i) std::ofstream(work / fmt::format("new{}.txt", i)) << i;

    size_t ours_entries = 0;
    double ours = median_ms(runs, [&] { ours_entries = git::collect_status(work.string())->size(); });
    size_t git_entries = 0;
    double peer = median_ms(runs, [&] {
        std::string out = capture("cd '" + work.string() + "' && " + env +
                                  "git status --porcelain=v2 -uall --ignored=matching");
        git_entries = static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
    });
    report(fmt::format("(a) status, {} files ({} entries / git {})", files, ours_entries, git_entries).c_str(),
           ours, peer);

    // (b) A history of `commits` commits, with a side commit merged every 1,000, made by
    // fast-import, without a commit-graph file.
    fs::path hist = root / "history";
    fs::create_directories(hist);
    sh("cd '" + hist.string() + "' && " + env + "git init -q -b main");
    {
        std::ofstream s(root / "stream");
        auto header = [&](int mark, const std::string& msg, int time) {
            s << "commit refs/heads/main\nmark :" << mark << "\ncommitter Bench <b@example.invalid> " << time
              << " +0000\ndata " << msg.size() << "\n" << msg << "\n";
        };
        for (int i = 1; i <= commits; ++i) {
            header(i, fmt::format("c{}", i), 1600000000 + 2 * i);
            if (i > 1) s << "from :" << i - 1 << "\n";
            if (i > 1 && i % 1000 == 0) s << "merge :" << commits + i << "\n";
            s << "M 644 inline f" << (i % 100) << "\ndata " << std::to_string(i).size() << "\n" << i << "\n\n";
            if ((i + 1) % 1000 == 0 && i + 1 <= commits) {  // the side commit the next one merges
                header(commits + i + 1, fmt::format("side{}", i), 1600000000 + 2 * i + 1);
                s << "from :" << i << "\nM 644 inline side\ndata 1\ns\n\n";
            }
        }
    }
    sh("cd '" + hist.string() + "' && " + env + "git fast-import --quiet < '" + (root / "stream").string() + "'");
    sh("cd '" + hist.string() + "' && rm -f .git/objects/info/commit-graph");
    auto history = [&](const std::string& label) {
        size_t got = 0;
        auto log_once = [&] { got = git::commit_history(hist.string(), 500)->size(); };
        log_once();  // the page cache warmed for both, as git's runs warm it for each other
        const std::string git_log = "cd '" + hist.string() + "' && " + env +
                                    "git log --topo-order -500 --format='%H %P %s %an %ct %D' >/dev/null";
        const auto [ours, peer] = median_side_by_side(
            runs,
            [&] {
                git::forget_kept_histories();
                log_once();
            },
            [&] { sh(git_log); });
        const auto [first, first_cpu] = ours;
        const auto [peer_wall, peer_cpu] = peer;
        auto [again, again_cpu] = median_wall_cpu(runs, RUSAGE_SELF, log_once);
        report(fmt::format("{}, 500 of {} commits ({} answered), first call", label, commits, got).c_str(), first,
               peer_wall);
        report("    the same, processor time", first_cpu, peer_cpu);
        report("    the calls after it, references unchanged", again, peer_wall);
        report("    the same, processor time", again_cpu, peer_cpu);
    };
    history("(b) history");

    sh("cd '" + hist.string() + "' && " + env + "git commit-graph write --reachable");
    history("(c) history, commit-graph");

    sh("cd '" + hist.string() + "' && rm -f .git/objects/info/commit-graph && " + env + "git rev-parse main~100 | " +
       env + "git commit-graph write --split --stdin-commits && " + env +
       "git commit-graph write --reachable --split=no-merge");
    {
        std::ofstream s(root / "stream2");
        for (int i = 1; i <= 200; ++i) {
            s << "commit refs/heads/main\ncommitter Bench <b@example.invalid> " << 1700000000 + i
              << " +0000\ndata 4\nnew\n";
            if (i == 1) s << "from refs/heads/main^0\n";
            s << "M 644 inline new\ndata " << std::to_string(i).size() << "\n" << i << "\n\n";
        }
    }
    sh("cd '" + hist.string() + "' && " + env + "git fast-import --quiet < '" + (root / "stream2").string() + "'");
    history("(d) history, split commit-graph and newer commits");

    fs::remove_all(root);
    return 0;
}
