// Working-tree status of one repository: each changed, untracked or ignored path
// (an ignored folder as one entry) with one of six words. Calls for one repository
// that overlap share one run's answer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "git/error.h"

namespace git {

struct StatusEntry {
    std::string path;   // relative, forward slashes, no trailing slash
    const char* word;   // "conflicted", "added", "untracked", "deleted", "modified", "ignored"
};
using StatusMap = std::vector<StatusEntry>;  // one entry per path

// The word for libgit2 status bits, or nullptr when the entry is left out.
const char* status_word(unsigned bits);

// Opens the repository at exactly `path` (its working folder or .git) and lists it:
// through the fast scan (git/fast_status.h) when it can decide, else libgit2's walk.
Result<StatusMap> collect_status(const std::string& path);

// collect_status on the calling thread, unless a run for the same path is already
// under way: then `done` gets that run's answer and this call returns at once.
void shared_status(const std::string& path, std::function<void(const Result<StatusMap>&)> done);

// The JSON object {path: word, ...}.
std::string to_json(const StatusMap& map);

}  // namespace git
