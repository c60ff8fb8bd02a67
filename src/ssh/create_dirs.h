// Creating a folder with its missing parents, where the folder itself gets a mode of
// its own (the key folder is private) and the parents the usual one.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "util/expected.h"

namespace ssh {

// An existing folder is fine, but loses any permission bit that `leaf_mode` does not
// grant (a key folder left open to others is made private); anything else in the way
// fails. The error is errno.
util::Expected<void, int> create_dir_all(const std::filesystem::path& dir, mode_t leaf_mode);

}  // namespace ssh
