// Reads a Git index file (versions 2, 3 and 4) for the status scan: its entries as
// scan rows with their blob ids, and the cached tree ids of its folders. Anything it
// does not read exactly as git does (a split or sparse index, conflicts, intent-to-add
// entries, an extension git requires understanding of, a bad checksum) is refused, so
// the caller can leave the repository to the library. No libgit2 call happens here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "git/worktree_scan.h"

namespace git::index_file {

using Oid = std::array<unsigned char, 20>;

// One folder of the index's cache of tree ids: the number of entries beneath it and,
// when that number is not -1 (changed since the tree was written), its tree id.
struct CachedTree {
    int32_t entries = -1;
    Oid id{};
};

struct IndexFile {
    uint32_t version = 0;
    std::vector<scan::Row> rows;  // sorted by path, every one at stage 0
    std::vector<Oid> ids;         // the blob (or commit) id of each row
    // By folder path with a trailing '/', the root as "". Empty when the index keeps
    // no such cache or keeps one that cannot be read (git then ignores it too).
    std::unordered_map<std::string, CachedTree> trees;
};

enum class Outcome {
    Read,
    Refused,  // valid perhaps, but not something this reader handles: use the library
    Corrupt,  // truncated, malformed or a checksum that does not match
};

// Parses the whole content of an index file into `out`.
Outcome parse(std::string_view bytes, IndexFile& out);

// Runs a task on another thread (the caller's pool).
using Spawn = std::function<void(std::function<void()>)>;

// Reads and parses the file at `path` (Corrupt when it cannot be read). With `spawn`,
// the checksum of a large file is computed on another thread while this one parses;
// should that thread not have started by then, this one computes it.
Outcome read(const std::string& path, IndexFile& out, const Spawn& spawn = {});

}  // namespace git::index_file
