// Removing a folder with everything below it without ever following a link: links
// are removed themselves, and entries of read-only folders go too.
#pragma once

#include <filesystem>

#include "util/expected.h"

namespace sys {

// Removes `name` inside the folder `dirfd` (a file, a link or a whole folder). The
// error is errno.
util::Expected<void, int> remove_tree_at(int dirfd, const char* name);

// The same for a path: its parent is opened and the final component removed below it.
util::Expected<void, int> remove_tree(const std::filesystem::path& p);

}  // namespace sys
