// The commit history for the graph: commits reachable from HEAD and the local
// branches, newest first and never before a child, with parents and decorations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "git/error.h"

namespace git {

struct CommitInfo {
    std::string id;
    std::string short_id;
    std::vector<std::string> parents;
    std::string summary;
    std::string author;
    int64_t time = 0;
    std::vector<std::string> refs;
    bool is_head = false;
};

template <class F>
void visit_fields(CommitInfo& c, F&& f) {
    f("id", c.id);
    f("short_id", c.short_id);
    f("parents", c.parents);
    f("summary", c.summary);
    f("author", c.author);
    f("time", c.time);
    f("refs", c.refs);
    f("is_head", c.is_head);
}

inline constexpr uint64_t kDefaultLogLimit = 500;

// What a walk learns is kept per repository for the next call (see history.cpp).
Result<std::vector<CommitInfo>> commit_history(const std::string& path, uint64_t limit);

// Drops every kept walk, so that the next call starts afresh (benches and tests).
void forget_kept_histories();

std::string to_json(const std::vector<CommitInfo>& commits);

}  // namespace git
