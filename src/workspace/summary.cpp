#include "workspace/summary.h"

#include <git2.h>

#include <limits>
#include <memory>
#include <mutex>


#include "util/json_encode.h"
#include "workspace/repos.h"
#include "workspace/text.h"
#include "util/utf8.h"

namespace workspace {

namespace {

template <class T, void (*Free)(T*)>
struct GitFree {
    void operator()(T* p) const { Free(p); }
};
using Repo = std::unique_ptr<git_repository, GitFree<git_repository, git_repository_free>>;
using Ref = std::unique_ptr<git_reference, GitFree<git_reference, git_reference_free>>;
using StatusList = std::unique_ptr<git_status_list, GitFree<git_status_list, git_status_list_free>>;

void ensure_libgit2() {
    static std::once_flag once;
    std::call_once(once, [] { git_libgit2_init(); });
}

uint32_t clamp32(size_t n) {
    return n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(n);
}

std::optional<std::string> branch_of(git_repository* repo) {
    git_reference* raw = nullptr;
    if (git_repository_head(&raw, repo) == 0) {
        Ref head(raw);
        std::string_view shorthand = git_reference_shorthand(head.get());
        if (util::is_valid_utf8(shorthand)) return std::string(shorthand);
    }
    // An unborn branch: HEAD still names the branch the first commit will create.
    raw = nullptr;
    if (git_reference_lookup(&raw, repo, "HEAD") != 0) return std::nullopt;
    Ref head(raw);
    if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) return std::nullopt;
    std::string_view target = git_reference_symbolic_target(head.get());
    constexpr std::string_view kHeads = "refs/heads/";
    if (target.substr(0, kHeads.size()) != kHeads) return std::nullopt;
    std::string_view name = target.substr(kHeads.size());
    if (!util::is_valid_utf8(name)) return std::nullopt;
    return std::string(name);
}

uint32_t changed_paths(git_repository* repo) {
    git_status_options opts;
    if (git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION) != 0) return 0;
    opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
    git_status_list* raw = nullptr;
    if (git_status_list_new(&raw, repo, &opts) != 0) return 0;
    StatusList list(raw);
    return clamp32(git_status_list_entrycount(list.get()));
}

void ahead_behind(git_repository* repo, const std::string& branch, RepoSummary& out) {
    git_reference* raw = nullptr;
    if (git_branch_lookup(&raw, repo, branch.c_str(), GIT_BRANCH_LOCAL) != 0) return;
    Ref local(raw);
    raw = nullptr;
    if (git_branch_upstream(&raw, local.get()) != 0) return;
    Ref upstream(raw);
    const git_oid* local_oid = git_reference_target(local.get());
    const git_oid* upstream_oid = git_reference_target(upstream.get());
    if (!local_oid || !upstream_oid) return;
    size_t ahead = 0, behind = 0;
    if (git_graph_ahead_behind(&ahead, &behind, repo, local_oid, upstream_oid) != 0) return;
    out.ahead = clamp32(ahead);
    out.behind = clamp32(behind);
}

}  // namespace

std::string to_json(const RepoSummary& summary) { return util::jenc::to_text(summary); }

RepoSummary repo_summary(const std::filesystem::path& folder) {
    ensure_libgit2();
    RepoSummary out;
    git_repository* raw = nullptr;
    if (git_repository_open_ext(&raw, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) return out;
    Repo repo(raw);
    out.branch = branch_of(repo.get());
    out.changed = changed_paths(repo.get());
    if (out.branch) ahead_behind(repo.get(), *out.branch, out);
    return out;
}

util::Expected<RepoSummary, command::CommandError> workspace_repo_summary(WorkspaceState& state, std::string_view id) {
    auto folder = repo_folder_by_id(state, id);
    if (!folder) return util::unexpected(folder.error());
    return repo_summary(*folder);
}

}  // namespace workspace
