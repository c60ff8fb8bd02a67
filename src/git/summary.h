// The repository summary of a workspace entry: branch, number of changed paths,
// commits ahead of and behind the upstream. Never fails: anything unreadable gives
// {none, 0, 0, 0}.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace git {

struct RepoSummary {
    std::optional<std::string> branch;
    uint32_t changed = 0;
    uint32_t ahead = 0;
    uint32_t behind = 0;
    bool operator==(const RepoSummary&) const = default;
};

template <class F>
void visit_fields(RepoSummary& s, F&& f) {
    f("branch", s.branch);
    f("changed", s.changed);
    f("ahead", s.ahead);
    f("behind", s.behind);
}

// {"branch", "changed", "ahead", "behind"}.
std::string to_json(const RepoSummary& summary);

// Reads the repository at exactly `folder` (no search in parent folders).
RepoSummary repo_summary(const std::filesystem::path& folder);

}  // namespace git
