/*
 * One check asks the disk; the other compares path text alone, so links and ".." stay unresolved
 * there.
 */
#include "workspace/path_checks.h"

#include <sys/stat.h>

#include <string>

namespace workspace::fs {

bool is_existing_directory(const std::filesystem::path& p) {
    if (p.native().find('\0') != std::string::npos) return false;
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool lies_below(const std::filesystem::path& p, const std::filesystem::path& dir) {
    auto pi = p.begin();
    for (const auto& d : dir) {
        if (d.native().empty()) continue;
        if (pi == p.end() || pi->native() != d.native()) return false;
        ++pi;
    }
    // With `dir` "/a", "/a/b" leaves "b" and passes; "/a/" leaves only an empty component and
    // fails.
    for (; pi != p.end(); ++pi)
        if (!pi->native().empty()) return true;
    return false;
}

}  // namespace workspace::fs
