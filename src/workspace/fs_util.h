// File-system helpers shared by the workspace and editor code: directory checks that
// follow links, and a recursive removal that never follows links.
#pragma once

#include <filesystem>
#include <string>

#include "util/expected.h"

namespace workspace::fs {

// True when `p` is an existing directory, links followed. A path holding a NUL byte
// names nothing.
bool is_existing_directory(const std::filesystem::path& p);

// Compared component by component: `p` is strictly below `dir`.
bool lies_below(const std::filesystem::path& p, const std::filesystem::path& dir);

// Removes `name` inside the folder `dirfd` and everything below it. Links are removed,
// never followed; entries of read-only folders are removed too. The error is errno.
util::Expected<void, int> remove_tree_at(int dirfd, const char* name);

// Same for a path: the parent is opened and the final component removed below it.
util::Expected<void, int> remove_tree(const std::filesystem::path& p);

}  // namespace workspace::fs
