// The parts of a raw commit object that order the history: its parent ids and its
// committer time, read where and as git reads them for its own history listing.
#pragma once

#include <git2/oid.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace git::walk {

struct CommitHeader {
    std::vector<git_oid> parents;  // in the commit's own order
    uint64_t time = 0;             // 0 when the author and committer lines are not where git looks
};

// Reads `raw`, the object's content. Answers nullptr, or what is wrong with it ("no tree",
// "a parent is not an object id"); `out` is overwritten either way.
const char* parse_commit_header(std::string_view raw, CommitHeader& out);

// The time alone that parse_commit_header reads from `raw`, whose tree and parent lines
// are known to be sound (the library read them).
uint64_t parse_commit_time(std::string_view raw);

}  // namespace git::walk
