// Working-tree status of one repository: each changed, untracked or ignored path
// (an ignored folder as one entry) with one of six words. The fast scan answers for
// ordinary repositories; whatever it cannot decide exactly as git would (an index
// libgit2 cannot read, a filter driver's file to compare, a conflict, ...) is asked of
// the `git` program. Calls for one repository that overlap share one run's answer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "git/error.h"

namespace git {

struct StatusEntry {
    std::string path;   // relative, forward slashes, no trailing slash
    const char* word;   // "conflicted", "added", "untracked", "deleted", "modified", "ignored"
};
using StatusMap = std::vector<StatusEntry>;  // one entry per path

// The word for libgit2 status bits, or nullptr when the entry is left out.
const char* status_word(unsigned bits);

// Opens the repository at exactly `path` (its working folder or .git) and lists it.
// The program's wait is given back to the runtime.
asio::awaitable<Result<StatusMap>> status_of(std::string path);

// The same on the calling thread, which also waits for the program when it runs (for
// tests and benches).
Result<StatusMap> collect_status(const std::string& path);

// Starts status_of on the runtime, unless a run for the same path is already under
// way: `done` then gets that run's answer. Returns at once; `done` is called from a
// runtime thread once the answer is known.
void shared_status(const std::string& path, std::function<void(const Result<StatusMap>&)> done);

// The JSON object {path: word, ...}.
std::string to_json(const StatusMap& map);

}  // namespace git
