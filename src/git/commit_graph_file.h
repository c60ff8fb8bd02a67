// The commit-graph git writes beside the objects (one file, or a chain of split layers):
// each commit's parents, committer time and generation, read without inflating it.
// Every byte is checked before it is used, and a graph that fails any check is refused
// whole, so that the caller reads the objects instead and answers the same.
#pragma once

#include <git2/oid.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "sys/mapped_file.h"

namespace git::walk {

using GraphHash = std::array<unsigned char, GIT_OID_RAWSZ>;

class CommitGraphFile {
public:
    static constexpr uint32_t kAbsent = UINT32_MAX;
    // Above every generation a graph holds: what a commit outside it counts as.
    static constexpr uint64_t kInfinite = UINT64_MAX;

    // Reads `layers`, the bytes of each file from the base up, one for a lone file. A chain
    // names its layers by their trailing hashes (`names`, in the same order; empty for a lone
    // file). Answers nullptr, or what is wrong; a refused graph holds no commits.
    const char* parse(const std::vector<std::string_view>& layers, const std::vector<GraphHash>& names);

    uint32_t size() const { return total_; }
    // The commit's position, or kAbsent.
    uint32_t find(const git_oid& id) const;
    git_oid id(uint32_t pos) const;
    uint64_t time(uint32_t pos) const;
    // Greater than every parent's: the corrected commit date when every layer has one,
    // else the topological level.
    uint64_t generation(uint32_t pos) const;
    // Appends the parents' positions, in the commit's own order.
    void parents(uint32_t pos, std::vector<uint32_t>& out) const;

private:
    struct Layer {
        const unsigned char* fanout = nullptr;  // 256 counts
        const unsigned char* ids = nullptr;     // `count` ids, ascending
        const unsigned char* data = nullptr;    // `count` records of tree, two parents, level and time
        const unsigned char* edges = nullptr;   // the parents past the first of octopus merges
        uint32_t edge_count = 0;
        const unsigned char* dates = nullptr;   // corrected date offsets, or none
        const unsigned char* overflow = nullptr;
        uint32_t overflow_count = 0;
        uint32_t count = 0;
        uint32_t base = 0;  // commits in the layers beneath
    };
    const Layer& layer_of(uint32_t pos) const;
    const char* parse_layer(std::string_view bytes, size_t index, const std::vector<GraphHash>& names);
    const char* check_edges() const;
    uint64_t generation_in(const Layer& l, size_t i) const;

    std::vector<Layer> layers_;
    uint32_t total_ = 0;
    bool corrected_dates_ = false;
};

// Where the files of a repository's graph are and what they were when looked at: a graph
// read before is still good while this stays the same (files are replaced, never rewritten).
struct GraphFilesStamp {
    struct File {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        int64_t modified_ns = 0;
        bool operator==(const File&) const = default;
    };
    File lone;   // objects/info/commit-graph
    File chain;  // objects/info/commit-graphs/commit-graph-chain
    bool operator==(const GraphFilesStamp&) const = default;
};
GraphFilesStamp stamp_graph_files(const std::filesystem::path& objects);

// A graph with the files it reads from, mapped while it lives.
struct LoadedCommitGraph {
    std::vector<sys::MappedFile> files;
    CommitGraphFile graph;
};

// The graph of the object folder `objects`: its lone file when there is one, else its
// chain. None when there is neither, or when what there is cannot be read or is refused.
std::optional<LoadedCommitGraph> load_commit_graph(const std::filesystem::path& objects);

}  // namespace git::walk
