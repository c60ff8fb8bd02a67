#include "git/history_walk.h"

#include <git2/sys/odb_backend.h>

#include <algorithm>
#include <cstring>
#include <queue>
#include <string>

#include "git/commit_header.h"
#include "git/handles.h"

namespace git::walk {

namespace {

std::string hex(const git_oid& id) {
    char buf[GIT_OID_HEXSZ + 1];
    git_oid_tostr(buf, sizeof buf, &id);
    return buf;
}

command::CommandError damaged(const git_oid& id, const char* what) {
    return command::CommandError::git("the commit " + hex(id) + " is damaged: " + what);
}

// The raw object straight from the storage backends: unlike the object database's own
// read it neither hashes the object again nor copies it into the database's cache, as
// `git log` reads. What the backends do not find goes through the database's own read,
// which looks for packs written since and gives its error.
class RawObject {
public:
    ~RawObject() {
        if (data_ && backend_) git_odb_backend_data_free(backend_, data_);
        if (object_) git_odb_object_free(object_);
    }
    int read(git_odb* odb, const git_oid& id) {
        const size_t count = git_odb_num_backends(odb);
        for (size_t i = 0; i < count; ++i) {
            git_odb_backend* b = nullptr;
            if (git_odb_get_backend(&b, odb, i) < 0 || !b || !b->read) continue;
            void* data = nullptr;
            size_t len = 0;
            git_object_t type = GIT_OBJECT_INVALID;
            int rc = b->read(&data, &len, &type, b, &id);
            if (rc == 0) {
                backend_ = b;
                data_ = data;
                size_ = len;
                type_ = type;
                return 0;
            }
            if (rc != GIT_ENOTFOUND && rc != GIT_PASSTHROUGH) break;
        }
        git_error_clear();
        if (int rc = git_odb_read(&object_, odb, &id); rc < 0) return rc;
        data_ = const_cast<void*>(git_odb_object_data(object_));
        size_ = git_odb_object_size(object_);
        type_ = git_odb_object_type(object_);
        return 0;
    }
    const char* data() const { return static_cast<const char*>(data_); }
    size_t size() const { return size_; }
    git_object_t type() const { return type_; }

private:
    git_odb_backend* backend_ = nullptr;
    git_odb_object* object_ = nullptr;
    void* data_ = nullptr;
    size_t size_ = 0;
    git_object_t type_ = GIT_OBJECT_INVALID;
};

struct Queued {
    uint64_t time;
    uint64_t seq;
    uint32_t node;
};
// The newest first; of equal times, the one queued first.
struct Later {
    bool operator()(const Queued& a, const Queued& b) const {
        return a.time != b.time ? a.time < b.time : a.seq > b.seq;
    }
};
using Queue = std::priority_queue<Queued, std::vector<Queued>, Later>;

struct ToExplore {
    uint64_t generation;
    uint64_t time;
    uint64_t seq;
    uint32_t node;
};
// The highest generation first, then as Later orders.
struct Lower {
    bool operator()(const ToExplore& a, const ToExplore& b) const {
        if (a.generation != b.generation) return a.generation < b.generation;
        return a.time != b.time ? a.time < b.time : a.seq > b.seq;
    }
};
using ExploreQueue = std::priority_queue<ToExplore, std::vector<ToExplore>, Lower>;

}  // namespace

uint32_t* CommitGraph::slot_of(const git_oid& id) {
    uint64_t h;
    std::memcpy(&h, id.id, sizeof h);
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        uint32_t s = slots_[i];
        if (s == 0 || git_oid_equal(&nodes_[s - 1].id, &id)) return &slots_[i];
    }
}

void CommitGraph::grow() {
    std::vector<uint32_t> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
    for (uint32_t s : old)
        if (s) *slot_of(nodes_[s - 1].id) = s;
}

uint32_t CommitGraph::node_of(const git_oid& id) {
    if ((nodes_.size() + 1) * 2 > slots_.size()) grow();
    uint32_t* slot = slot_of(id);
    if (*slot) return *slot - 1;
    Node n;
    n.id = id;
    nodes_.push_back(n);
    *slot = static_cast<uint32_t>(nodes_.size());
    return *slot - 1;
}

CommitGraph::CommitGraph(std::optional<LoadedCommitGraph> file) {
    if (file) file_ = std::make_unique<LoadedCommitGraph>(std::move(*file));
}

Result<bool> CommitGraph::read(git_odb* odb, uint32_t n) {
    if (nodes_[n].read) return true;
    const git_oid id = nodes_[n].id;
    const uint32_t at = static_cast<uint32_t>(parents_.size());
    uint32_t pos = nodes_[n].file_pos;
    if (file_ && pos == CommitGraphFile::kAbsent) pos = nodes_[n].file_pos = file_->graph.find(id);
    if (pos != CommitGraphFile::kAbsent) {
        const CommitGraphFile& g = file_->graph;
        file_parents_.clear();
        g.parents(pos, file_parents_);
        for (uint32_t p : file_parents_) {
            const uint32_t pn = node_of(g.id(p));
            nodes_[pn].file_pos = p;
            parents_.push_back(pn);
        }
        Node& node = nodes_[n];
        node.parents_at = at;
        node.parent_count = static_cast<uint32_t>(file_parents_.size());
        node.time = g.time(pos);
        node.generation = g.generation(pos);
        node.read = true;
        ++read_;
        return true;
    }
    RawObject raw;
    if (int rc = raw.read(odb, id); rc < 0) return util::unexpected(message_error(rc));
    if (raw.type() != GIT_OBJECT_COMMIT) return false;
    if (const char* wrong = parse_commit_header({raw.data(), raw.size()}, header_))
        return util::unexpected(damaged(id, wrong));
    for (const git_oid& parent : header_.parents) {
        const uint32_t pn = node_of(parent);
        parents_.push_back(pn);
    }
    Node& node = nodes_[n];
    node.parents_at = at;
    node.parent_count = static_cast<uint32_t>(header_.parents.size());
    node.time = header_.time;
    node.read = true;
    ++read_;
    return true;
}

bool CommitGraph::agrees(uint32_t n, const CommitHeader& header) const {
    const Node& node = nodes_[n];
    if (!node.read || node.time != header.time || node.parent_count != header.parents.size()) return false;
    for (uint32_t k = 0; k < node.parent_count; ++k)
        if (!git_oid_equal(&nodes_[parents_of(n)[k]].id, &header.parents[k])) return false;
    return true;
}

Result<std::vector<uint32_t>> ordered(git_repository* repo, git_odb* odb, CommitGraph& graph,
                                      const std::vector<git_oid>& starts, uint64_t limit) {
    // Per node: met by the walk, and `waiting`: for a met commit, one plus its children met
    // and not yet given.
    std::vector<uint8_t> seen;
    std::vector<uint32_t> waiting;
    auto fit = [&] {
        if (seen.size() < graph.size()) {
            seen.resize(graph.size());
            waiting.resize(graph.size());
        }
    };
    auto read_commit = [&](uint32_t n) -> Status {
        auto is_commit = graph.read(odb, n);
        if (!is_commit) return util::unexpected(is_commit.error());
        if (!*is_commit) return util::unexpected(command::CommandError::git("object is no commit object"));
        return {};
    };

    // The starting points, each once, peeled to commits, the newest first (equal times
    // keep the order given).
    std::vector<uint32_t> tips;
    for (const git_oid& start : starts) {
        uint32_t n = graph.node_of(start);
        auto is_commit = graph.read(odb, n);
        if (!is_commit) return util::unexpected(is_commit.error());
        if (!*is_commit) {
            Object object, peeled;
            if (int rc = git_object_lookup(out(object), repo, &start, GIT_OBJECT_ANY); rc < 0)
                return util::unexpected(message_error(rc));
            if (int rc = git_object_peel(out(peeled), object.get(), GIT_OBJECT_COMMIT); rc < 0)
                return util::unexpected(message_error(rc));
            n = graph.node_of(*git_object_id(peeled.get()));
            if (auto r = read_commit(n); !r) return util::unexpected(r.error());
        }
        fit();
        if (seen[n]) continue;
        seen[n] = 1;
        tips.push_back(n);
    }
    std::stable_sort(tips.begin(), tips.end(),
                     [&](uint32_t a, uint32_t b) { return graph.node(a).time > graph.node(b).time; });

    // Counting children: commits are taken from the highest generation down (the newest
    // first among equals), each counted as a child of its parents, which join when first
    // met. Once every commit of a generation above g is taken, a commit of generation g has
    // all its children counted, for each is of a higher one. Commits outside the graph
    // file share the highest generation: taking them takes them all.
    ExploreQueue explore;
    uint64_t explore_seq = 0;
    for (uint32_t n : tips) {
        waiting[n] = 1;
        explore.push({graph.node(n).generation, graph.node(n).time, explore_seq++, n});
    }
    auto count_children_to = [&](uint64_t generation) -> Status {
        while (!explore.empty() && explore.top().generation >= generation) {
            const uint32_t n = explore.top().node;
            explore.pop();
            const uint32_t count = graph.node(n).parent_count;
            for (uint32_t k = 0; k < count; ++k) {
                const uint32_t p = graph.parents_of(n)[k];
                fit();
                if (!seen[p]) {
                    seen[p] = 1;
                    if (auto r = read_commit(p); !r) return util::unexpected(r.error());
                    waiting[p] = 1;
                    explore.push({graph.node(p).generation, graph.node(p).time, explore_seq++, p});
                }
                ++waiting[p];
            }
        }
        return {};
    };
    uint64_t lowest = CommitGraphFile::kInfinite;
    for (uint32_t n : tips) lowest = std::min(lowest, graph.node(n).generation);
    if (auto r = count_children_to(lowest); !r) return util::unexpected(r.error());

    // A commit is given once every child of it is, the newest of those ready first.
    std::vector<uint32_t> result;
    Queue ready;
    uint64_t seq = 0;
    for (uint32_t n : tips)
        if (waiting[n] == 1) ready.push({graph.node(n).time, seq++, n});
    while (result.size() < limit && !ready.empty()) {
        const uint32_t n = ready.top().node;
        ready.pop();
        const uint32_t count = graph.node(n).parent_count;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t p = graph.parents_of(n)[k];
            if (auto r = count_children_to(graph.node(p).generation); !r) return util::unexpected(r.error());
            uint32_t& w = waiting[p];
            if (w == 0) continue;
            if (--w == 1) ready.push({graph.node(p).time, seq++, p});
        }
        waiting[n] = 0;
        result.push_back(n);
    }
    return result;
}

}  // namespace git::walk
