#include "git/status.h"

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "git/fast_status.h"
#include "git/handles.h"
#include "util/json_encode.h"
#include "util/utf8.h"

namespace git {

const char* status_word(unsigned bits) {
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
        auto [it, fresh] = at.try_emplace(p, map.size());
        if (fresh)
            map.push_back({std::move(p), word});
        else
            map[it->second].word = word;
    }
    return map;
}

Result<StatusMap> collect_status(const std::string& path) {
    ensure_libgit2();
    Repository repo;
    if (int rc = git_repository_open(out(repo), path.c_str()); rc < 0) return util::unexpected(message_error(rc));
    if (auto quick = quick_status(repo.get(), StatusMode::Tree)) return status_map(*quick);
    auto list = library_status(repo.get(), StatusMode::Tree);
    if (!list) return util::unexpected(list.error());
    return status_map(*list);
}

namespace {
using Waiters = std::vector<std::function<void(const Result<StatusMap>&)>>;
std::mutex g_runs_mu;
std::map<std::string, Waiters> g_runs;  // path -> callers waiting for the run under way
}  // namespace

void shared_status(const std::string& path, std::function<void(const Result<StatusMap>&)> done) {
    {
        std::lock_guard lock(g_runs_mu);
        auto it = g_runs.find(path);
        if (it != g_runs.end()) {
            it->second.push_back(std::move(done));
            return;
        }
        g_runs.emplace(path, Waiters{});
    }
    Result<StatusMap> result = collect_status(path);
    Waiters joined;
    {
        std::lock_guard lock(g_runs_mu);
        auto it = g_runs.find(path);
        joined = std::move(it->second);
        g_runs.erase(it);
    }
    done(result);
    for (auto& w : joined) w(result);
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
