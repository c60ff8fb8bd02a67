// The tools' local file work, confined to the session's roots: a path is placed
// under the root it lexically lies in (the working directory or an additional root,
// as recorded or in canonical form), the root is opened with no link on the way, and
// the rest is resolved beneath that descriptor at use time, so "..", links leading
// out, dangling links and a root swapped for a link never reach outside. Errors are
// errno values; EXDEV means the path is outside the session's workspace. These run
// blocking and belong on the blocking pool.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ax_acp/error.h"
#include "util/expected.h"

namespace ax_acp {

struct SessionFolders {
    const std::filesystem::path& cwd;
    const std::vector<std::filesystem::path>& roots;
};

// "{} is outside the session's workspace" with the path's display text.
Error outside_workspace(const std::filesystem::path& path);

// The whole content of a regular file (anything else: EISDIR or EINVAL); a file of
// more than `limit` bytes is EFBIG, without being read.
util::Expected<std::string, int> read_confined_file(const SessionFolders& folders, const std::filesystem::path& path,
                                                    std::size_t limit);

// The text of a failed read's errno, naming `limit` for EFBIG.
std::string read_error_text(int err, std::size_t limit);

// A folder's entries, "/" after folders (links get none), sorted by bytes. Names
// that are not UTF-8 are shown with U+FFFD.
struct ListingError {
    int err = 0;
    bool opening = true;  // false: failed on a later entry
};
util::Expected<std::vector<std::string>, ListingError> list_confined_folder(const SessionFolders& folders,
                                                                           const std::filesystem::path& dir);

// Creates the missing folders above `path`, then replaces the file's content
// atomically (an existing file keeps its mode).
util::Expected<void, int> write_confined_file(const SessionFolders& folders, const std::filesystem::path& path,
                                              std::string_view data);

}  // namespace ax_acp
