/*
 * Gathers a repository's branch, change count and distance from its upstream, leaving a default in
 * place wherever a step fails. repo_summary opens the repository and fills the fields in turn;
 * ahead_behind comes last because it needs the name branch_of found. The helpers report no errors,
 * so a failure in one does not stop the others.
 */
#include "git/summary.h"

#include <limits>

#include "git/fast_status.h"
#include "git/handles.h"
#include "util/json_encode.h"
#include "util/utf8.h"

namespace git {

namespace {

// Holds a count at the largest 32-bit value instead of letting it wrap: 5,000,000,000 becomes
// 4,294,967,295, not 705,032,704.
uint32_t clamp32(size_t n) {
    return n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(n);
}

std::optional<std::string> branch_of(git_repository* repo) {
    Reference head;
    // With a detached HEAD this succeeds and the shorthand is "HEAD", so that is the branch
    // reported.
    if (git_repository_head(out(head), repo) == 0) {
        std::string_view shorthand = git_reference_shorthand(head.get());
        if (util::is_valid_utf8(shorthand)) return std::string(shorthand);
    }
    // An unborn branch: HEAD still names the branch the first commit will create.
    if (git_reference_lookup(out(head), repo, "HEAD") != 0) return std::nullopt;
    if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) return std::nullopt;
    std::string_view target = git_reference_symbolic_target(head.get());
    constexpr std::string_view kHeads = "refs/heads/";
    // Only a branch name is taken from the target: "refs/heads/topic/a" gives "topic/a", and a
    // target outside refs/heads/ gives none.
    if (target.substr(0, kHeads.size()) != kHeads) return std::nullopt;
    std::string_view name = target.substr(kHeads.size());
    if (!util::is_valid_utf8(name)) return std::nullopt;
    return std::string(name);
}

uint32_t changed_paths(git_repository* repo) {
    if (auto quick = quick_status(repo, StatusMode::Summary)) return clamp32(quick->size());
    auto list = library_status(repo, StatusMode::Summary);
    // A failed listing counts as 0, so a caller cannot tell it from an unchanged tree.
    return list ? clamp32(list->size()) : 0;
}

void ahead_behind(git_repository* repo, const std::string& branch, RepoSummary& summary) {
    Reference local, upstream;
    if (git_branch_lookup(out(local), repo, branch.c_str(), GIT_BRANCH_LOCAL) != 0) return;
    if (git_branch_upstream(out(upstream), local.get()) != 0) return;
    const git_oid* local_oid = git_reference_target(local.get());
    const git_oid* upstream_oid = git_reference_target(upstream.get());
    if (!local_oid || !upstream_oid) return;
    size_t ahead = 0, behind = 0;
    // Both counts go to locals first, so a failure here or above leaves the summary's zeros
    // untouched.
    if (git_graph_ahead_behind(&ahead, &behind, repo, local_oid, upstream_oid) != 0) return;
    summary.ahead = clamp32(ahead);
    summary.behind = clamp32(behind);
}

}  // namespace

std::string to_json(const RepoSummary& summary) { return util::jenc::to_text(summary); }

RepoSummary repo_summary(const std::filesystem::path& folder) {
    ensure_libgit2();
    RepoSummary summary;
    Repository repo;
    if (git_repository_open_ext(out(repo), folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) return summary;
    summary.branch = branch_of(repo.get());
    summary.changed = changed_paths(repo.get());
    if (summary.branch) ahead_behind(repo.get(), *summary.branch, summary);
    return summary;
}

}  // namespace git
