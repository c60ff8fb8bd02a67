#include "git/locked_checkout.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "git/handles.h"
#include "sys/unique_fd.h"
#include "util/uuid.h"

#include <git2/sys/repository.h>

namespace git {

namespace {

namespace fs = std::filesystem;

int os_failure(const std::string& what, int err) {
    git_error_set_str(GIT_ERROR_OS, fmt::format("{}: {}", what, std::strerror(err)).c_str());
    return -1;
}

// index.lock taken with an exclusive create, the protocol every git writer follows, and
// the private copy of the index that libgit2 writes while the lock is held. Both go
// away when this ends, unless the copy has replaced the index.
class HeldIndex {
public:
    explicit HeldIndex(const fs::path& dir) : index_(dir / "index"), lock_(dir / "index.lock") {
        copy_ = dir / ("index." + util::Uuid::new_v4().to_string());
    }
    HeldIndex(const HeldIndex&) = delete;
    HeldIndex& operator=(const HeldIndex&) = delete;
    ~HeldIndex() {
        std::error_code ec;
        if (!copy_.empty()) fs::remove(copy_, ec);
        if (fd_) fs::remove(lock_, ec);
    }

    int take() {
        int fd = ::open(lock_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (int err = errno; err != EEXIST)
                return os_failure(fmt::format("failed to lock file '{}' for writing", lock_.string()), err);
            git_error_set_str(GIT_ERROR_INDEX, "the index is locked; this might be due to a concurrent or crashed process");
            return GIT_ELOCKED;
        }
        fd_ = sys::UniqueFd(fd);
        // Read only now that nobody else can replace it. A repository without an index
        // file checks out into an empty one, as libgit2 would.
        std::error_code ec;
        if (!fs::exists(index_, ec)) return 0;
        if (!fs::copy_file(index_, copy_, ec))
            return os_failure(fmt::format("failed to copy '{}'", index_.string()), ec.value());
        // With the index's own time: libgit2 judges by it which entries are racily clean.
        auto written = fs::last_write_time(index_, ec);
        if (!ec) fs::last_write_time(copy_, written, ec);
        if (ec) return os_failure(fmt::format("failed to copy '{}'", index_.string()), ec.value());
        return 0;
    }
    const fs::path& copy() const { return copy_; }

    // The checked-out index becomes the index; the lock goes with the destructor.
    int commit() {
        if (std::rename(copy_.c_str(), index_.c_str()) != 0) {
            int err = errno;
            return os_failure(fmt::format("failed to rename '{}' to '{}'", copy_.string(), index_.string()), err);
        }
        copy_.clear();
        return 0;
    }

private:
    fs::path index_, lock_, copy_;
    sys::UniqueFd fd_;
};

}  // namespace

int checkout_tree_locked(git_repository* repo, git_tree* tree, unsigned strategy) {
    git_checkout_options opts;
    git_checkout_options_init(&opts, GIT_CHECKOUT_OPTIONS_VERSION);
    opts.checkout_strategy = strategy;
    auto* target = reinterpret_cast<git_object*>(tree);
    // Nothing to lock in a bare repository: libgit2 refuses the checkout itself.
    if (git_repository_is_bare(repo)) return git_checkout_tree(repo, target, &opts);

    HeldIndex held(git_repository_path(repo));
    if (int rc = held.take(); rc < 0) return rc;
    Index index;
    if (int rc = git_index_open(out(index), held.copy().c_str()); rc < 0) return rc;
    if (int rc = git_repository_set_index(repo, index.get()); rc < 0) return rc;
    // The case, file-mode and symbolic-link rules of the repository, as its own index has.
    int rc = git_index_set_caps(index.get(), GIT_INDEX_CAPABILITY_FROM_OWNER);
    if (rc == 0) rc = git_checkout_tree(repo, target, &opts);
    // Later work on this handle reads the index from its usual place again.
    (void)git_repository_set_index(repo, nullptr);
    if (rc < 0) return rc;
    return held.commit();
}

}  // namespace git
