#include "git/status.h"

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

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

Result<StatusMap> collect_status(const std::string& path) {
    ensure_libgit2();
    Repository repo;
    if (int rc = git_repository_open(out(repo), path.c_str()); rc < 0) return util::unexpected(message_error(rc));
    git_status_options opts;
    if (int rc = git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION); rc < 0)
        return util::unexpected(message_error(rc));
    opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_INCLUDE_IGNORED |
                 GIT_STATUS_OPT_EXCLUDE_SUBMODULES | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
    StatusList list;
    if (int rc = git_status_list_new(out(list), repo.get(), &opts); rc < 0) return util::unexpected(message_error(rc));

    StatusMap map;
    std::unordered_map<std::string, size_t> at;
    size_t n = git_status_list_entrycount(list.get());
    map.reserve(n);
    at.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const git_status_entry* e = git_status_byindex(list.get(), i);
        if (!e) continue;
        const char* raw = nullptr;
        if (e->head_to_index && e->head_to_index->old_file.path)
            raw = e->head_to_index->old_file.path;
        else if (e->index_to_workdir && e->index_to_workdir->old_file.path)
            raw = e->index_to_workdir->old_file.path;
        if (!raw) continue;
        std::string p(raw);
        if (!util::is_valid_utf8(p)) continue;
        const char* word = status_word(static_cast<unsigned>(e->status));
        if (!word) continue;
        while (!p.empty() && p.back() == '/') p.pop_back();
        auto [it, fresh] = at.try_emplace(p, map.size());
        if (fresh)
            map.push_back({std::move(p), word});
        else
            map[it->second].word = word;
    }
    return map;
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
