#include "git/history.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "git/handles.h"
#include "git/history_walk.h"
#include "git/kept_per_repository.h"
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

// What the last walk of one repository learned: the commits it read, and its answer
// for the references it started from. Commits never change, so the graph stays good
// for the repository; the answer only while its references are the same.
struct KeptWalk {
    std::string key;  // the repository's Git folder
    dev_t device = 0;
    ino_t inode = 0;
    walk::CommitGraph graph;
    bool graph_looked_at = false;      // the commit-graph files, when `graph` took them
    walk::GraphFilesStamp graph_stamp;
    bool shallow = false;
    std::optional<git_oid> head;
    std::vector<std::pair<std::string, git_oid>> branches;  // in the order the iteration met them
    uint64_t limit = 0;                 // the limit the answer was made for
    std::vector<uint32_t> answer_nodes;
    std::vector<CommitInfo> answer;
};

constexpr size_t kKeptHistories = 8;        // repositories whose walk stays in memory
constexpr size_t kKeptCommits = 4000000;    // and their commits in all

// Each repository's walk, kept while it is not in use.
auto& kept_walks() {
    static const auto weight = [](const KeptWalk& k) { return k.graph.size(); };
    static KeptPerRepository<KeptWalk, decltype(weight)> kept(kKeptHistories, kKeptCommits, weight);
    return kept;
}

bool same_oid(const std::optional<git_oid>& a, const std::optional<git_oid>& b) {
    return a.has_value() == b.has_value() && (!a || git_oid_equal(&*a, &*b));
}

bool same_branches(const std::vector<std::pair<std::string, git_oid>>& a,
                   const std::vector<std::pair<std::string, git_oid>>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && git_oid_equal(&x.second, &y.second);
    });
}

// The fields that depend on the commit alone; with `header`, also its parents and time
// as the walk orders by them.
Status describe(git_repository* repo, const git_oid& id, CommitInfo& info, walk::CommitHeader* header) {
    Commit c;
    if (int rc = git_commit_lookup(out(c), repo, &id); rc < 0) return util::unexpected(message_error(rc));
    info.id = hex(&id);
    info.short_id = info.id.substr(0, 7);
    unsigned n = git_commit_parentcount(c.get());
    info.parents.reserve(n);
    if (header) header->parents.clear();
    for (unsigned i = 0; i < n; ++i) {
        if (const git_oid* p = git_commit_parent_id(c.get(), i)) {
            info.parents.push_back(hex(p));
            if (header) header->parents.push_back(*p);
        }
    }
    if (header) {
        const char* raw = git_commit_raw_header(c.get());
        header->time = raw ? walk::parse_commit_time(raw) : 0;
    }
    if (const char* s = git_commit_summary(c.get())) info.summary = util::utf8_lossy(s);
    if (const git_signature* a = git_commit_author(c.get()); a && a->name && util::is_valid_utf8(a->name))
        info.author = a->name;
    info.time = static_cast<int64_t>(git_commit_time(c.get()));
    return {};
}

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
    std::vector<std::pair<std::string, git_oid>> branches;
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
            branches.emplace_back(name, *target);
        }
    }
    for (auto& [oid, names] : decorations)
        if (names.size() > 1) std::sort(names.begin(), names.end());

    std::vector<CommitInfo> out_list;
    if (!head_id && branches.empty()) return out_list;

    // The walk of this repository kept from an earlier call: its graph while the object
    // folder is the same one and so are its commit-graph files, its answer while the
    // references are too.
    struct stat st {};
    const char* common = git_repository_commondir(repo.get());
    if (!common || ::stat(common, &st) != 0) return util::unexpected(command::CommandError::git(
                                                    "The repository's folder can't be read."));
    Buf objects_dir;
    if (int rc = git_repository_item_path(&objects_dir.buf, repo.get(), GIT_REPOSITORY_ITEM_OBJECTS); rc < 0)
        return fail(rc);
    const std::filesystem::path objects(objects_dir.buf.ptr);
    // git leaves the commit-graph of a shallow repository aside: its parents are not the ones
    // that repository has.
    const bool shallow = git_repository_is_shallow(repo.get()) == 1;
    const walk::GraphFilesStamp stamp = walk::stamp_graph_files(objects);
    auto kept = kept_walks().take(git_repository_path(repo.get()));
    auto forget_answer = [&] {
        kept->answer.clear();
        kept->answer_nodes.clear();
        kept->limit = 0;
    };
    if (kept->device != st.st_dev || kept->inode != st.st_ino) {
        kept->graph = {};
        kept->graph_looked_at = false;
        forget_answer();
        kept->device = st.st_dev;
        kept->inode = st.st_ino;
    }
    if (!kept->graph_looked_at || kept->graph_stamp != stamp || kept->shallow != shallow) {
        // Generations of one commit-graph never meet another's: the nodes start afresh.
        kept->graph = walk::CommitGraph(shallow ? std::nullopt : walk::load_commit_graph(objects));
        kept->graph_looked_at = true;
        kept->graph_stamp = stamp;
        kept->shallow = shallow;
        forget_answer();
    }
    const bool same_refs = same_oid(kept->head, head_id) && same_branches(kept->branches, branches);
    if (same_refs && (limit <= kept->limit || kept->answer.size() < kept->limit)) {
        out_list.assign(kept->answer.begin(), kept->answer.begin() + std::min<size_t>(limit, kept->answer.size()));
        kept_walks().give_back(std::move(kept));
        return out_list;
    }

    git_odb* odb_raw = nullptr;
    if (int rc = git_repository_odb(&odb_raw, repo.get()); rc < 0) return fail(rc);
    std::unique_ptr<git_odb, Releaser<git_odb, git_odb_free>> odb(odb_raw);
    std::vector<git_oid> starts;
    if (head_id) starts.push_back(*head_id);
    for (const auto& b : branches) starts.push_back(b.second);

    // Commits read from the commit-graph are checked against their own headers as they are
    // described; should one differ, the file is left aside and the walk made again from
    // the objects alone.
    for (;;) {
        auto order = walk::ordered(repo.get(), odb.get(), kept->graph, starts, limit);
        if (!order) {
            kept_walks().give_back(std::move(kept));  // what was read stays good
            return util::unexpected(order.error());
        }

        // Commits of the last answer are described again from it.
        std::vector<uint32_t> last_nodes = std::move(kept->answer_nodes);
        std::vector<CommitInfo> last_answer = std::move(kept->answer);
        forget_answer();
        std::unordered_map<uint32_t, size_t> known;
        known.reserve(last_nodes.size());
        for (size_t i = 0; i < last_nodes.size() && i < last_answer.size(); ++i) known.emplace(last_nodes[i], i);
        out_list.clear();
        out_list.reserve(order->size());
        walk::CommitHeader header;
        bool graph_wrong = false;
        for (uint32_t n : *order) {
            const auto& node = kept->graph.node(n);
            const git_oid id = node.id;
            const bool from_file = node.file_pos != walk::CommitGraphFile::kAbsent;
            CommitInfo info;
            if (auto k = known.find(n); k != known.end()) {
                info = std::move(last_answer[k->second]);
            } else if (auto d = describe(repo.get(), id, info, from_file ? &header : nullptr); !d) {
                kept_walks().give_back(std::move(kept));
                return util::unexpected(d.error());
            } else if (from_file && !kept->graph.agrees(n, header)) {
                graph_wrong = true;
                break;
            }
            info.refs.clear();
            if (auto d = decorations.find(id); d != decorations.end()) info.refs = d->second;
            info.is_head = head_id && git_oid_equal(&id, &*head_id);
            out_list.push_back(std::move(info));
        }
        if (graph_wrong) {
            kept->graph = {};
            continue;
        }
        kept->head = head_id;
        kept->branches = std::move(branches);
        kept->limit = limit;
        kept->answer_nodes = std::move(*order);
        kept->answer = out_list;
        kept_walks().give_back(std::move(kept));
        return out_list;
    }
}

void forget_kept_histories() { kept_walks().clear(); }

std::string to_json(const std::vector<CommitInfo>& commits) { return util::jenc::to_text(commits); }

}  // namespace git
