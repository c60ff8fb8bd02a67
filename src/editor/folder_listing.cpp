#include "editor/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "sys/dir_stream.h"
#include "util/json_encode.h"

#include "workspace/path_checks.h"
#include "log/log.h"
#include "workspace/text.h"
#include "util/os_error.h"
#include "util/utf8.h"

namespace editor {

namespace {

constexpr std::string_view kTarget = "vorel_lib::editor::fc";

std::string failed(std::string_view folder_path, int err) {
    vlog::error(kTarget, "read_directory failed for {}: {}",
                           util::utf8_lossy(folder_path), util::os_error_text(err));
    return "[]";
}

}  // namespace

std::string read_directory_at(int dirfd, std::string_view folder_path) {
    auto dir = sys::open_dir_stream(dirfd);
    if (!dir) return failed(folder_path, dir.error());

    // The names first, then the text written into one buffer sized exactly:
    // folders can hold a hundred thousand entries, answered as one text.
    struct Entry {
        std::size_t offset, size;
        bool is_dir;
    };
    std::string names;
    std::vector<Entry> entries;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(dir->get());
        if (!e) break;
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!util::is_valid_utf8(name)) continue;
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir->get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            is_dir = S_ISDIR(st.st_mode);
        }
        entries.push_back({names.size(), name.size(), is_dir});
        names += name;
    }

    // Every path is the folder's text, a separator unless it ends in one, and the name.
    std::string prefix = util::utf8_lossy(folder_path);
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    std::string escaped_prefix;
    escaped_prefix.reserve(util::jenc::escaped_size(prefix));
    util::jenc::append_escaped(escaped_prefix, prefix);

    constexpr std::string_view kOpen = "{\"name\":\"";
    constexpr std::string_view kDir = "\",\"kind\":\"directory\",\"path\":\"";
    constexpr std::string_view kFile = "\",\"kind\":\"file\",\"path\":\"";
    constexpr std::string_view kClose = "\"}";
    std::size_t total = 2 + (entries.empty() ? 0 : entries.size() - 1);
    for (const auto& e : entries) {
        const std::size_t escaped = util::jenc::escaped_size(std::string_view(names).substr(e.offset, e.size));
        total += kOpen.size() + 2 * escaped + (e.is_dir ? kDir.size() : kFile.size()) + escaped_prefix.size() +
                 kClose.size();
    }

    std::string out;
    out.reserve(total);
    out += '[';
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (i) out += ',';
        out += kOpen;
        const std::size_t name_at = out.size();
        util::jenc::append_escaped(out, std::string_view(names).substr(e.offset, e.size));
        const std::size_t name_size = out.size() - name_at;
        out += e.is_dir ? kDir : kFile;
        out += escaped_prefix;
        out.append(out, name_at, name_size);  // the name, escaped once
        out += kClose;
    }
    out += ']';
    return out;
}

}  // namespace editor
