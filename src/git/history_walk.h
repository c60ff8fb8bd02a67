// The order of the history: every commit reachable from the starting points, the newest
// committer time first and never one before any of its children, ties broken as
// `git log --date-order` breaks them. What the walk reads (parents and times) is kept in a
// CommitGraph, so a later walk of the same repository reads only the commits it has not met.
// With the repository's commit-graph file the walk reads commits from it, and its
// generation numbers let it stop once the commits it gives can have no child left unseen.
#pragma once

#include <git2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "git/commit_graph_file.h"
#include "git/commit_header.h"
#include "git/error.h"

namespace git::walk {

class CommitGraph {
public:
    struct Node {
        git_oid id;
        uint64_t time = 0;        // the committer time as git orders by it
        uint64_t generation = CommitGraphFile::kInfinite;
        uint32_t parents_at = 0;  // into `parents`
        uint32_t parent_count = 0;
        uint32_t file_pos = CommitGraphFile::kAbsent;  // its place in the graph file, when there
        bool read = false;        // parents and time known
    };

    CommitGraph() = default;
    // Reads commits from `file` where it has them: every node's generation then comes
    // from this one file, as a walk that stops early needs.
    explicit CommitGraph(std::optional<LoadedCommitGraph> file);

    // The node of `id`, made (not yet read) when the graph has none.
    uint32_t node_of(const git_oid& id);
    const Node& node(uint32_t n) const { return nodes_[n]; }
    size_t size() const { return nodes_.size(); }
    size_t read_count() const { return read_; }
    // The node's parent numbers, in the commit's own order.
    const uint32_t* parents_of(uint32_t n) const { return parents_.data() + nodes_[n].parents_at; }

    // Reads the commit of node `n` from the file or else from `odb`, unless known: false
    // when the object is not a commit, the failure when it cannot be read or its header is
    // damaged.
    Result<bool> read(git_odb* odb, uint32_t n);

    // Whether what node `n` holds (read) is what the commit's own header says.
    bool agrees(uint32_t n, const CommitHeader& header) const;

private:
    uint32_t* slot_of(const git_oid& id);
    void grow();

    std::vector<Node> nodes_;
    std::vector<uint32_t> parents_;
    std::vector<uint32_t> slots_;  // open addressing: node number + 1, 0 for free
    CommitHeader header_;          // the last commit read, its storage reused
    std::vector<uint32_t> file_parents_;  // the last file record's, its storage reused
    std::unique_ptr<LoadedCommitGraph> file_;
    size_t read_ = 0;
};

// The first `limit` commits, as node numbers, of the history from `starts` (repeats are
// taken once). Starting points that are not commits are peeled through `repo`.
Result<std::vector<uint32_t>> ordered(git_repository* repo, git_odb* odb, CommitGraph& graph,
                                      const std::vector<git_oid>& starts, uint64_t limit);

}  // namespace git::walk
