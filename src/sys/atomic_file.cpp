#include "sys/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "sys/dir_stream.h"
#include "sys/unique_fd.h"

namespace sys {

using util::Expected;
using util::os_error_text;
using util::unexpected;

namespace {

// The temporary's name does not depend on the target's, so a target whose own name
// is close to the 255-byte limit still saves.
constexpr std::string_view kTempPrefix = ".vorel-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr size_t kTempHexDigits = 12;
// A temporary younger than this may belong to a writer that has not locked it yet.
constexpr time_t kLeftoverMinAgeSeconds = 2;


bool is_hex(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string new_temp_name() {
    // Drawn from the system for every name: a generator's state would be copied into
    // forked processes, which would then all try the same names in turn.
    std::uint64_t v = 0;
    if (::getrandom(&v, sizeof v, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof v)) {
        static thread_local std::mt19937_64 rng{std::random_device{}()};
        v = rng() ^ static_cast<std::uint64_t>(::getpid());
    }
    return fmt::format("{}{:012x}{}", kTempPrefix, v & 0xFFFFFFFFFFFFull, kTempSuffix);
}

// A folder: device, inode and birth time (when the file system keeps one), so a folder
// made where a removed one stood counts as new.
using DirKey = std::tuple<dev_t, ino_t, std::int64_t, std::uint32_t>;

// Temporaries of this process that stand in a folder right now.
struct Registry {
    std::mutex mu;
    std::set<std::pair<DirKey, std::string>> live;
};

Registry& registry() {
    static Registry r;
    return r;
}

std::optional<DirKey> dir_key(int dirfd) {
    struct statx sx {};
    if (::statx(dirfd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0) return std::nullopt;
    const bool born = (sx.stx_mask & STATX_BTIME) != 0;
    return DirKey{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino, born ? sx.stx_btime.tv_sec : 0,
                  born ? sx.stx_btime.tv_nsec : 0};
}

// Marks a temporary as ours for as long as it exists.
class LiveTemp {
public:
    LiveTemp(std::optional<DirKey> dir, std::string name) : dir_(dir), name_(std::move(name)) {
        if (!dir_) return;
        std::lock_guard lock(registry().mu);
        registry().live.emplace(*dir_, name_);
    }
    ~LiveTemp() {
        if (!dir_) return;
        std::lock_guard lock(registry().mu);
        registry().live.erase({*dir_, name_});
    }

private:
    std::optional<DirKey> dir_;
    std::string name_;
};

Expected<void, int> write_all(int fd, std::string_view data, bool positioned) {
    const char* p = data.data();
    size_t left = data.size();
    off_t at = 0;
    while (left > 0) {
        ssize_t n = positioned ? ::pwrite(fd, p, left, at) : ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(errno);
        }
        p += n;
        at += n;
        left -= static_cast<size_t>(n);
    }
    return {};
}

void sync_folder(int dirfd) {
    UniqueFd dir(::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
}

// An existing file rewritten where it stands; what it held is lost if this fails.
Expected<void, int> write_in_place(int fd, std::string_view data) {
    if (auto w = write_all(fd, data, true); !w) return w;
    if (::ftruncate(fd, static_cast<off_t>(data.size())) != 0) return unexpected(errno);
    if (::fsync(fd) != 0) return unexpected(errno);
    return {};
}

std::atomic<bool> g_force_named{false};

// Gives the unnamed file `fd` the name `tmp` in the folder `dirfd`.
int link_unnamed(int fd, int dirfd, const std::string& tmp) {
    // Through /proc anyone may name the file; the descriptor's own empty path needs a
    // privilege, so it is only the answer where /proc is missing.
    char proc_path[64];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc_path, dirfd, tmp.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return errno;
    return ::linkat(fd, "", dirfd, tmp.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

}  // namespace

bool is_leftover_temporary_name(std::string_view name) {
    if (name.size() <= kTempSuffix.size() || name.substr(name.size() - kTempSuffix.size()) != kTempSuffix)
        return false;
    std::string_view stem = name.substr(0, name.size() - kTempSuffix.size());
    if (stem.size() == kTempPrefix.size() + kTempHexDigits && stem.substr(0, kTempPrefix.size()) == kTempPrefix)
        return is_hex(stem.substr(kTempPrefix.size()));
    // Earlier versions wrote ".<target name>.<16 hex digits>.tmp".
    if (stem.size() < 1 + 1 + 1 + 16 || stem.front() != '.') return false;
    const auto hex = stem.substr(stem.size() - 16);
    return stem[stem.size() - 17] == '.' && is_hex(hex);
}

void remove_leftover_temporaries(int dirfd, bool (*is_temporary)(std::string_view)) {
    UniqueFd dir(::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return;
    const auto key = dir_key(dir.get());
    auto listing = open_dir_stream(dir.get());
    if (!listing) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(listing->get()))
        if (is_temporary(e->d_name)) names.emplace_back(e->d_name);

    const time_t now = std::time(nullptr);
    for (const auto& name : names) {
        if (key) {
            std::lock_guard lock(registry().mu);
            if (registry().live.count({*key, name})) continue;
        }
        UniqueFd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd) continue;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (now - st.st_mtime < kLeftoverMinAgeSeconds) continue;
        // A writer holds its temporary locked until it is renamed or removed; a lock we
        // can take means that writer is gone.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        ::unlinkat(dir.get(), name.c_str(), 0);
    }
}

void remove_leftover_temporaries_below(const std::filesystem::path& dir, int depth,
                                       std::initializer_list<std::string_view> skip) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return;
    remove_leftover_temporaries(fd.get());
    if (depth <= 0) return;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_symlink(ec) || !it->is_directory(ec)) continue;
        const std::string name = it->path().filename().string();
        bool skipped = false;
        for (auto s : skip) skipped = skipped || name == s;
        if (!skipped) remove_leftover_temporaries_below(it->path(), depth - 1, skip);
    }
}

Expected<void, int> write_file_atomic_at(int dirfd, const std::string& name, std::string_view data,
                                         const AtomicWriteOptions& options) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return unexpected(EINVAL);

    // What stands at the target decides the mode and whether we may replace it.
    UniqueFd existing;
    mode_t keep_mode = 0;
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, 0) == 0) {
        if (S_ISDIR(st.st_mode)) return unexpected(EISDIR);
        if (!S_ISREG(st.st_mode)) return unexpected(EINVAL);
        // Opening for writing (without truncating) asks the system whether this user
        // may write the file; its refusal is the answer.
        existing = UniqueFd(::openat(dirfd, name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!existing) return unexpected(errno);
        if (::fstat(existing.get(), &st) != 0) return unexpected(errno);
        if (!S_ISREG(st.st_mode)) return unexpected(EINVAL);
        keep_mode = options.force_mode ? options.new_mode : st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return unexpected(errno);
    }

    const auto key = dir_key(dirfd);
    // A replacement starts private and takes the old file's mode once written; a new
    // file gets the caller's mode through the umask.
    const mode_t create_mode = existing ? 0600 : options.new_mode;
    auto cannot_create = [&](int err) -> Expected<void, int> {
        if (options.in_place_fallback && existing && (err == EACCES || err == EPERM))
            return write_in_place(existing.get(), data);
        return unexpected(err);
    };

    // The content goes into a file without a name, which nobody sees in the folder
    // and which the system removes if this process dies before it is named: no save
    // ever leaves a file behind, and none ever has to be cleaned up by its name. Only
    // the moment between naming it and renaming it over the target shows a name.
    UniqueFd fd;
    if (!g_force_named)
        fd = UniqueFd(::openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, create_mode));
    // EISDIR: a kernel without unnamed files; EOPNOTSUPP: a file system without them.
    const bool unnamed = static_cast<bool>(fd);
    if (!unnamed && !g_force_named && errno != EOPNOTSUPP && errno != EISDIR) return cannot_create(errno);

    std::string tmp;
    std::optional<LiveTemp> live;
    auto next_name = [&](int attempt) {
        if (!options.temp_name.empty()) return attempt == 0 ? options.temp_name : std::string();
        return new_temp_name();
    };
    if (!unnamed) {
        // Where the file system has no unnamed files: a fresh name of our own, made
        // exclusively, which this writer removes on every failure. A kill leaves it;
        // in a user's folder it stays, since no name can prove it ours.
        for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
            tmp = next_name(attempt);
            if (tmp.empty()) break;
            fd = UniqueFd(::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode));
            if (!fd && errno != EEXIST) break;
        }
        if (!fd) return cannot_create(errno);
        live.emplace(key, tmp);
        ::flock(fd.get(), LOCK_EX);
    }

    auto abandon = [&](int err) {
        if (!unnamed) ::unlinkat(dirfd, tmp.c_str(), 0);
        return unexpected(err);
    };
    if (auto w = write_all(fd.get(), data, false); !w) return abandon(w.error());
    if (existing && ::fchmod(fd.get(), keep_mode) != 0) return abandon(errno);
    if (::fsync(fd.get()) != 0) return abandon(errno);

    if (unnamed) {
        // Held locked while it has a name, as a named temporary is, so a sweep of the
        // application's own folders never takes it.
        ::flock(fd.get(), LOCK_EX);
        int err = EEXIST;
        for (int attempt = 0; attempt < 16 && err == EEXIST; ++attempt) {
            tmp = next_name(attempt);
            if (tmp.empty()) break;
            live.emplace(key, tmp);
            err = link_unnamed(fd.get(), dirfd, tmp);
        }
        if (err != 0) return unexpected(err);
    }
    if (::renameat(dirfd, tmp.c_str(), dirfd, name.c_str()) != 0) {
        const int err = errno;
        ::unlinkat(dirfd, tmp.c_str(), 0);
        return unexpected(err);
    }
    if (::close(fd.release()) != 0) {
        // The data is already synced and in place; a late close error changes nothing.
    }
    sync_folder(dirfd);
    return {};
}

void force_named_temporaries_for_tests(bool on) { g_force_named = on; }

Expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view data,
                                              mode_t new_mode, bool force_mode) {
    const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    UniqueFd dirfd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dirfd) return unexpected(os_error_text(errno));
    AtomicWriteOptions options;
    options.new_mode = new_mode;
    options.force_mode = force_mode;
    auto written = write_file_atomic_at(dirfd.get(), target.filename().string(), data, options);
    if (!written) return unexpected(os_error_text(written.error()));
    return {};
}

}  // namespace sys
