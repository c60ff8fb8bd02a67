/*
 * Carries out confined reads, listings and writes on the local disk. Each operation first calls
 * place(), which picks the root holding the path, opens it and splits off the part below;
 * everything after that is resolved against the opened root, never from the absolute path again.
 * Type and size checks use the opened descriptor, so they describe the very file that is read. No
 * state is kept between calls, and failures travel up as errno values.
 */
#include "ax_acp/tools/local_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "ax_acp/workspace/paths.h"
#include "sys/beneath.h"
#include "sys/confined_root.h"
#include "sys/dir_stream.h"
#include "sys/read_file.h"
#include "util/os_error.h"
#include "util/utf8.h"

namespace ax_acp {

namespace fs = std::filesystem;

Error outside_workspace(const fs::path& path) {
    return Error(fmt::format("{} is outside the session's workspace", util::path_text_lossy(path)));
}

namespace {

// `p` below `root`, component by component (both lexically normal); none otherwise.
std::optional<fs::path> below(const fs::path& p, const fs::path& root) {
    // Whole components are compared, not characters: with root /w/app, /w/app/src/a.c gives
    // src/a.c, while /w/app2/a.c stops at app2 and gives none.
    auto pi = p.begin();
    for (const auto& r : root) {
        // A trailing slash yields an empty last component, which must not count as a mismatch.
        if (r.empty()) continue;
        if (pi == p.end() || *pi != r) return std::nullopt;
        ++pi;
    }
    // Stays empty when the path is the root itself; the write refuses that case.
    fs::path rel;
    for (; pi != p.end(); ++pi)
        if (!pi->empty()) rel /= *pi;
    return rel;
}

struct Placed {
    sys::ConfinedRoot root;
    fs::path rel;
};

util::Expected<Placed, int> place(const SessionFolders& folders, const fs::path& path) {
    // System calls stop at the first NUL, so a longer string would be checked under one name and
    // opened under another.
    if (path.native().find('\0') != std::string::npos) return util::unexpected(EINVAL);
    const fs::path normal = absolutize_path(path);
    // The first root that contains the path decides; if opening it fails, later candidates are not
    // tried.
    for (const auto& candidate : root_candidates(folders.cwd, folders.roots)) {
        const fs::path recorded = absolutize_path(candidate);
        auto rel = below(normal, recorded);
        if (!rel) {
            // The path may name the root by its canonical form.
            const fs::path canonical = canonicalize_lenient(recorded);
            if (!paths_equal(canonical, recorded)) rel = below(normal, canonical);
        }
        if (!rel) continue;
        // The root as recorded, reached without links: a root swapped for a link is refused.
        auto root = sys::ConfinedRoot::at(recorded);
        // A link met on the way to the root is reported as outside the workspace; other errors
        // keep their value.
        if (!root) return util::unexpected(root.error() == ELOOP ? EXDEV : root.error());
        return Placed{std::move(root).value(), std::move(*rel)};
    }
    return util::unexpected(EXDEV);
}

}  // namespace

util::Expected<std::string, int> read_confined_file(const SessionFolders& folders, const fs::path& path,
                                                    std::size_t limit) {
    auto placed = place(folders, path);
    if (!placed) return util::unexpected(placed.error());
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer before its type is checked,
    // and O_NOCTTY keeps a terminal from becoming the process's controlling one.
    auto fd = placed->root.open(placed->rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return util::unexpected(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return util::unexpected(errno);
    if (!S_ISREG(st.st_mode)) return util::unexpected(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    // A file of exactly `limit` bytes still passes.
    if (static_cast<unsigned long long>(st.st_size) > limit) return util::unexpected(EFBIG);
    // A file that grows while it is read still stops at the limit.
    return sys::read_to_end(fd->get(), limit, static_cast<std::size_t>(st.st_size));
}

std::string read_error_text(int err, std::size_t limit) {
    if (err == EFBIG) return fmt::format("file larger than the limit of {} bytes", limit);
    return util::os_error_text(err);
}

util::Expected<std::vector<std::string>, ListingError> list_confined_folder(const SessionFolders& folders,
                                                                           const fs::path& dir) {
    auto placed = place(folders, dir);
    if (!placed) return util::unexpected(ListingError{placed.error(), true});
    auto fd = placed->root.open(placed->rel, O_RDONLY | O_DIRECTORY);
    if (!fd) return util::unexpected(ListingError{fd.error(), true});
    auto stream = sys::open_dir_stream(fd->get());
    if (!stream) return util::unexpected(ListingError{stream.error(), true});
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it is cleared before each call. A failure drops the names gathered so far.
        errno = 0;
        const dirent* e = ::readdir(stream->get());
        if (e == nullptr) {
            if (errno != 0) return util::unexpected(ListingError{errno, false});
            break;
        }
        const std::string_view raw = e->d_name;
        if (raw == "." || raw == "..") continue;
        bool folder = e->d_type == DT_DIR;
        // Some file systems don't fill in the type. The lookup does not follow links, so a link to
        // a folder gets no slash here either; an entry that can't be examined is listed as a plain
        // name.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            folder = ::fstatat(fd->get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        std::string name = util::is_valid_utf8(raw) ? std::string(raw) : util::utf8_lossy(raw);
        if (folder) name += '/';
        names.push_back(std::move(name));
    }
    // The slash takes part in the order: the file lib.c comes before the folder lib/, because '.'
    // is the byte just below '/'.
    std::stable_sort(names.begin(), names.end());
    return names;
}

util::Expected<void, int> write_confined_file(const SessionFolders& folders, const fs::path& path,
                                              std::string_view data) {
    auto placed = place(folders, path);
    if (!placed) return util::unexpected(placed.error());
    const fs::path& rel = placed->rel;
    if (rel.empty()) return util::unexpected(EISDIR);
    // Each missing folder is made in its parent, which was itself resolved beneath the root.
    fs::path made;
    // For a/b/c.txt the first round opens the root and makes a, the second opens a and makes b; a
    // bare c.txt skips the loop. Folders already made stay if a later step fails.
    for (const auto& part : rel.parent_path()) {
        auto parent = placed->root.open(made, O_PATH | O_DIRECTORY);
        if (!parent) return util::unexpected(parent.error());
        made /= part;
        // EEXIST is the usual case and also covers a folder made by someone else meanwhile. If the
        // name is not a folder, the next step through it fails.
        if (::mkdirat(parent->get(), part.c_str(), 0777) != 0 && errno != EEXIST) return util::unexpected(errno);
    }
    return placed->root.write_whole(rel, data);
}

}  // namespace ax_acp
