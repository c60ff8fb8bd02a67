// Keeping a file that could not be read: it is renamed beside itself as
// "<name>.unreadable-<UTC time>" (with "-2", "-3"... when that name is taken), so a
// new file can be written without losing what the old one held.
#pragma once

#include <filesystem>

#include "util/expected.h"

namespace sys {

// The new path, or errno.
util::Expected<std::filesystem::path, int> move_aside(const std::filesystem::path& file);

}  // namespace sys
