// A folder open for listing, closed once by its owner.
#pragma once

#include <dirent.h>

#include <filesystem>
#include <memory>

#include "util/expected.h"

namespace sys {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

// Opens the folder `dirfd` names for listing; an O_PATH descriptor is enough, and the
// descriptor stays the caller's. The error is errno.
util::Expected<DirStream, int> open_dir_stream(int dirfd);
// The folder at `dir`.
util::Expected<DirStream, int> open_dir_stream(const std::filesystem::path& dir);
// Lists through `fd` itself, an O_RDONLY folder descriptor that the stream takes over: it is
// closed with the stream, or at once when the listing cannot start.
util::Expected<DirStream, int> adopt_dir_stream(int fd);

}  // namespace sys
