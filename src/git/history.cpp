#include "git/history.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "git/handles.h"
#include "util/json_encode.h"
#include "util/utf8.h"

namespace git {

namespace {

std::string hex(const git_oid* oid) {
    char buf[GIT_OID_HEXSZ + 1];
    git_oid_tostr(buf, sizeof buf, oid);
    return buf;
}

struct OidHash {
    size_t operator()(const git_oid& o) const {
        size_t h;
        std::memcpy(&h, o.id, sizeof h);
        return h;
    }
};
struct OidEq {
    bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_equal(&a, &b); }
};

}  // namespace

Result<std::vector<CommitInfo>> commit_history(const std::string& path, uint64_t limit) {
    auto fail = [](int rc) { return util::unexpected(message_error(rc)); };
    ensure_libgit2();
    Repository repo;
    if (int rc = git_repository_open(out(repo), path.c_str()); rc < 0) return fail(rc);

    std::optional<git_oid> head_id;
    {
        Reference head;
        if (git_repository_head(out(head), repo.get()) == 0) {
            if (const git_oid* t = git_reference_target(head.get())) head_id = *t;
        }
    }

    std::unordered_map<git_oid, std::vector<std::string>, OidHash, OidEq> decorations;
    std::vector<git_oid> tips;
    {
        BranchIterator it;
        if (int rc = git_branch_iterator_new(out(it), repo.get(), GIT_BRANCH_LOCAL); rc < 0) return fail(rc);
        for (;;) {
            Reference ref;
            git_branch_t type;
            int rc = git_branch_next(out(ref), &type, it.get());
            if (rc == GIT_ITEROVER) break;
            if (rc < 0) return fail(rc);
            const char* name = nullptr;
            if (git_branch_name(&name, ref.get()) < 0 || !name || !util::is_valid_utf8(name)) continue;
            const git_oid* target = git_reference_target(ref.get());
            if (!target) continue;
            decorations[*target].emplace_back(name);
            tips.push_back(*target);
        }
    }
    for (auto& [oid, names] : decorations)
        if (names.size() > 1) std::sort(names.begin(), names.end());

    Revwalk walk;
    if (int rc = git_revwalk_new(out(walk), repo.get()); rc < 0) return fail(rc);
    if (int rc = git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME); rc < 0) return fail(rc);
    bool pushed = false;
    if (head_id) {
        if (int rc = git_revwalk_push(walk.get(), &*head_id); rc < 0) return fail(rc);
        pushed = true;
    }
    for (const auto& tip : tips) {
        if (int rc = git_revwalk_push(walk.get(), &tip); rc < 0) return fail(rc);
        pushed = true;
    }
    std::vector<CommitInfo> out_list;
    if (!pushed) return out_list;

    git_oid id;
    while (out_list.size() < limit) {
        int rc = git_revwalk_next(&id, walk.get());
        if (rc == GIT_ITEROVER) break;
        if (rc < 0) return fail(rc);
        Commit c;
        if (int lrc = git_commit_lookup(out(c), repo.get(), &id); lrc < 0) return fail(lrc);
        CommitInfo info;
        info.id = hex(&id);
        info.short_id = info.id.substr(0, 7);
        unsigned n = git_commit_parentcount(c.get());
        info.parents.reserve(n);
        for (unsigned i = 0; i < n; ++i) {
            if (const git_oid* p = git_commit_parent_id(c.get(), i)) info.parents.push_back(hex(p));
        }
        if (const char* s = git_commit_summary(c.get())) info.summary = util::utf8_lossy(s);
        if (const git_signature* a = git_commit_author(c.get()); a && a->name && util::is_valid_utf8(a->name))
            info.author = a->name;
        info.time = static_cast<int64_t>(git_commit_time(c.get()));
        if (auto d = decorations.find(id); d != decorations.end()) info.refs = d->second;
        info.is_head = head_id && git_oid_equal(&id, &*head_id);
        out_list.push_back(std::move(info));
    }
    return out_list;
}

std::string to_json(const std::vector<CommitInfo>& commits) { return util::jenc::to_text(commits); }

}  // namespace git
