// Path checks shared by the workspace and editor code: directories (links followed)
// and component-wise containment.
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

}  // namespace workspace::fs
