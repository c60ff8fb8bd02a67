/*
 * Lists a repository's changed paths by trying the fast scan in the process first and running git
 * only when that scan declines. first_look makes that choice, and status_of and collect_status
 * then differ only in how they wait for the program. Results from either route pass through
 * status_map, which turns status bits into words. shared_status gathers callers by path in g_runs,
 * and run_shared gives them all the answer of one status_of call.
 */
#include "git/status.h"

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <asio/co_spawn.hpp>

#include "command/task.h"
#include "git/fast_status.h"
#include "git/git_program.h"
#include "git/handles.h"
#include "git/porcelain_status.h"
#include "process/run.h"
#include "runtime/asio_runtime.h"
#include "runtime/background.h"
#include "util/json_encode.h"
#include "util/limits.h"
#include "util/utf8.h"

namespace git {

const char* status_word(unsigned bits) {
    // The first match below wins, so the order of the tests is the ranking: an entry with both
    // GIT_STATUS_CONFLICTED and GIT_STATUS_INDEX_NEW reads "conflicted". Bits outside the mask
    // never reach a test.
    bits &= 0xdf9fu;
    if (bits & GIT_STATUS_CONFLICTED) return "conflicted";
    if (bits & GIT_STATUS_INDEX_NEW) return "added";
    if (bits & GIT_STATUS_WT_NEW) return "untracked";
    if (bits & 0x204u) return "deleted";
    if (bits & 0xd1au) return "modified";
    if (bits & GIT_STATUS_IGNORED) return "ignored";
    return nullptr;
}

static StatusMap status_map(const BitsList& list) {
    StatusMap map;
    std::unordered_map<std::string, size_t> at;
    map.reserve(list.size());
    at.reserve(list.size());
    for (const auto& e : list) {
        if (e.path.empty() || !util::is_valid_utf8(e.path)) continue;
        const char* word = status_word(e.bits);
        if (!word) continue;
        std::string p = e.path;
        while (!p.empty() && p.back() == '/') p.pop_back();
        // Paths that differ only in a trailing slash become one entry: "out/" followed by "out"
        // keeps the first one's place and takes the second one's word. The stored number is the
        // size before the push, which is the index the new entry gets.
        auto [it, fresh] = at.try_emplace(p, map.size());
        if (fresh)
            map.push_back({std::move(p), word});
        else
            map[it->second].word = word;
    }
    return map;
}

namespace {

// What the first step found: the answer, or the program to ask for it.
struct FirstLook {
    // Empty means undecided, and only then does `program` hold a command to run. An error counts
    // as an answer, so a repository that cannot be opened never starts git.
    std::optional<Result<StatusMap>> answer;
    process::Command program;
};

// git's own status of the repository libgit2 opened, in the form the library's walk
// takes: no rename detection, submodules left out, untracked folders entered, ignored
// ones as one entry. No optional lock: the index is only read, never refreshed.
process::Command status_program(git_repository* repo, const std::string& workdir) {
    return git_command(workdir, {std::string("--git-dir=") + git_repository_path(repo), "--work-tree=" + workdir,
                                 "--no-optional-locks", "status", "--porcelain=v2", "-z", "--untracked-files=all",
                                 "--ignored=matching", "--no-renames", "--ignore-submodules=all"});
}

FirstLook first_look(const std::string& path) {
    ensure_libgit2();
    Repository repo;
    if (int rc = git_repository_open(out(repo), path.c_str()); rc < 0) return {util::unexpected(message_error(rc)), {}};
    if (auto quick = quick_status(repo.get(), StatusMode::Tree)) return {status_map(*quick), {}};
    const char* workdir = git_repository_workdir(repo.get());
    if (!workdir) {
        // A bare repository: the library's own answer, its refusal.
        auto list = library_status(repo.get(), StatusMode::Tree);
        if (!list) return {util::unexpected(list.error()), {}};
        return {status_map(*list), {}};
    }
    return {std::nullopt, status_program(repo.get(), workdir)};
}

// Shared by status_of and collect_status, so both run the program under the same limits.
process::RunOptions status_run_options() { return local_run_options(util::limits::kGitStatusMaxBytes); }

// Three failures are told apart in order: the program could not be run, it ran but run_failure
// names a reason, or its output could not be parsed. Output is parsed only after the first two are
// ruled out.
Result<StatusMap> read_answer(const util::Expected<process::RunResult, std::string>& ran) {
    if (!ran) return util::unexpected(command::CommandError::git("Couldn't run git status: " + ran.error()));
    if (std::string why = run_failure(*ran, "git status"); !why.empty())
        return util::unexpected(command::CommandError::git(why));
    auto list = parse_porcelain_status(ran->out);
    if (!list) return util::unexpected(command::CommandError::git(list.error()));
    return status_map(*list);
}

}  // namespace

asio::awaitable<Result<StatusMap>> status_of(std::string path) {
    auto look = [path] { return first_look(path); };
    // The libgit2 work holds its thread, so it goes through runtime::blocking, while the program's
    // run further down is awaited directly.
    FirstLook first = co_await runtime::blocking(std::move(look));
    if (first.answer) co_return std::move(*first.answer);
    process::RunOptions options = status_run_options();
    auto ran = co_await process::run(std::move(first.program), std::move(options));
    co_return read_answer(ran);
}

Result<StatusMap> collect_status(const std::string& path) {
    FirstLook first = first_look(path);
    if (first.answer) return std::move(*first.answer);
    return read_answer(process::run_here(std::move(first.program), status_run_options()));
}

namespace {
using Waiters = std::vector<std::function<void(const Result<StatusMap>&)>>;
std::mutex g_runs_mu;
// The key is the path as given, so two spellings of one folder get separate runs. An entry exists
// from the first call until run_shared takes its waiters.
std::map<std::string, Waiters> g_runs;  // path -> callers waiting for the run under way

asio::awaitable<void> run_shared(std::string path) {
    std::optional<Result<StatusMap>> answer;
    try {
        answer = co_await status_of(path);
    } catch (const std::exception& e) {
        // Every caller waiting gets an answer, and the next call starts a new run.
        answer = util::unexpected(command::CommandError::git(std::string("The status did not finish: ") + e.what()));
    }
    const Result<StatusMap>& result = *answer;
    Waiters waiting;
    {
        // Taking the waiters and erasing the entry under one lock means that a caller either joins
        // before this point and is answered below, or finds no entry and starts a new run. The
        // entry must be there: shared_status adds it before spawning, and nothing else removes it.
        std::lock_guard lock(g_runs_mu);
        auto it = g_runs.find(path);
        waiting = std::move(it->second);
        g_runs.erase(it);
    }
    // Called with the lock released, so a callback may itself call shared_status without a
    // deadlock.
    for (auto& w : waiting) w(result);
}
}  // namespace

void shared_status(const std::string& path, std::function<void(const Result<StatusMap>&)> done) {
    {
        std::lock_guard lock(g_runs_mu);
        // Only the caller that creates the entry goes on to spawn a run. Later ones leave their
        // callback and get the state as the run under way sees it.
        auto [it, fresh] = g_runs.try_emplace(path);
        it->second.push_back(std::move(done));
        if (!fresh) return;
    }
    runtime::background_tasks().spawn(runtime::io_context(), run_shared(path));
}

std::string to_json(const StatusMap& map) {
    util::jenc::Writer w;
    w.begin_object();
    for (const auto& e : map) {
        w.key(e.path);
        w.string(e.word);
    }
    w.end_object();
    return w.take();
}

}  // namespace git
