// Reading a whole regular file into memory with its size checked before a byte is
// read, never blocking on a FIFO or device. Errors are errno values: EFBIG beyond the
// limit, EISDIR for a folder, EINVAL for anything else that is not a regular file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "util/expected.h"

namespace sys {

// Reads the regular file open at `fd` (not taken over), at most `limit` bytes.
util::Expected<std::string, int> read_whole_fd(int fd, std::size_t limit);

// Opens `name` inside the folder `dirfd` (O_NONBLOCK; `extra_flags` such as
// O_NOFOLLOW added) and reads it whole.
util::Expected<std::string, int> read_whole_at(int dirfd, const char* name, std::size_t limit, int extra_flags = 0);

// Same for a path.
util::Expected<std::string, int> read_whole(const std::filesystem::path& file, std::size_t limit, int extra_flags = 0);

}  // namespace sys
