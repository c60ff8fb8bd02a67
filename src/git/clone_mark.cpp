#include "git/clone_mark.h"

#include <fcntl.h>
#include <sys/file.h>

#include <string>

#include <git2.h>

#include "git/handles.h"

namespace git {

namespace {

int open_folder(const std::filesystem::path& folder) {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

CloneHold::CloneHold(const std::filesystem::path& folder) : folder_(open_folder(folder)) {
    if (folder_) ::flock(folder_.get(), LOCK_EX);
}

bool is_abandoned_clone(const std::filesystem::path& folder) {
    sys::UniqueFd fd(open_folder(folder));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
    // A folder reserved for a clone that was killed while it waited for its turn is
    // still empty: removing an empty folder loses nothing, and frees its name.
    std::error_code ec;
    if (std::filesystem::is_empty(folder, ec) && !ec) return true;
    const std::filesystem::path file = folder / ".git" / "config";
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec))) return false;
    ensure_libgit2();
    Config cfg;
    if (git_config_open_ondisk(out(cfg), file.c_str()) < 0) return false;
    int marked = 0;
    return git_config_get_bool(&marked, cfg.get(), std::string(kCloneMarkKey).c_str()) == 0 && marked;
}

}  // namespace git
