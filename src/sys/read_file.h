// Reading a whole regular file without ever blocking on a FIFO or a device: anything
// but a regular file is refused (EISDIR for a folder, EINVAL otherwise), and more
// than `limit` bytes is EFBIG. Errors are errno values.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include "util/expected.h"

namespace sys {

inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// The rest of an open file, whatever it is; `expected_size` reserves room up front
// (fewer copies of the bytes left in freed memory, which matters for keys).
util::Expected<std::string, int> read_to_end(int fd, std::size_t limit = kNoLimit, std::size_t expected_size = 0);

// The file at `path`, links followed.
util::Expected<std::string, int> read_regular_file(const std::filesystem::path& path, std::size_t limit = kNoLimit);

}  // namespace sys
