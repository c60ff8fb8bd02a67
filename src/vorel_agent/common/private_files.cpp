/*
 * Creates folders and reads, writes and removes small files that only their owner should access.
 * Writing and reading go through shared helpers, while folders and removal use system calls
 * directly.
 */
#include "vorel_agent/common/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "sys/atomic_file.h"
#include "sys/read_file.h"
#include "util/debug_quoted.h"
#include "util/os_error.h"

namespace vorel_agent {

namespace fs = std::filesystem;

namespace {
constexpr std::size_t kMaxCredentialFile = std::size_t{1} << 20;
}

// Climbs from `dir` to the nearest existing ancestor, collecting what is missing, then creates it
// from the outermost inwards.
util::Expected<void, std::string> create_private_dir(const fs::path& dir) {
    std::vector<fs::path> missing;
    fs::path p = dir.empty() ? fs::path(".") : dir;
    for (;;) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return util::unexpected(util::os_error_text(ENOTDIR));
            break;
        }
        if (errno != ENOENT) return util::unexpected(util::os_error_text(errno));
        missing.push_back(p);
        // Stops at a root or at the first part of a relative path: "a/b" collects "a/b" and "a",
        // whose parent is empty.
        if (!p.has_relative_path() || p.parent_path() == p || p.parent_path().empty()) break;
        p = p.parent_path();
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Another process may have created the folder since the check, so EEXIST is accepted.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return util::unexpected(util::os_error_text(errno));
    }
    return {};
}

util::Expected<void, std::string> write_private_file(const fs::path& file, std::string_view text) {
    return sys::write_file_atomic(file, text, 0600, true);
}

util::Expected<std::string, int> read_small_file(const fs::path& file) {
    return sys::read_regular_file(file, kMaxCredentialFile);
}

util::Expected<void, int> remove_file(const fs::path& file) {
    if (::unlink(file.c_str()) != 0) return util::unexpected(errno);
    return {};
}

std::string quoted_path(const fs::path& path) { return util::debug_quoted(path.native()); }

}  // namespace vorel_agent
