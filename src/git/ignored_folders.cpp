/*
 * Tests a path's parent folders from the outermost inward, asking libgit2 only about those without
 * a kept answer.
 */
#include "git/ignored_folders.h"

#include "git/handles.h"

namespace git {

int IgnoredFolders::above(const std::string& path) {
    size_t end = path.size();
    if (end > 0 && path[end - 1] == '/') --end;  // a folder's own name does not count
    // For "a/b/c" this tries "a/", then "a/b/"; npos exceeds `end`, ending the loop.
    for (size_t slash = path.find('/'); slash < end; slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash + 1);
        auto it = known_.find(folder);
        if (it == known_.end()) {
            int ignored = 0;
            if (git_ignore_path_is_ignored(&ignored, repo_, folder.c_str()) < 0) {
                git_error_clear();
                // Nothing is kept for this folder, so a later call asks again.
                return -1;
            }
            it = known_.emplace(std::move(folder), ignored != 0).first;
        }
        if (it->second) return 1;
    }
    return 0;
}

}  // namespace git
