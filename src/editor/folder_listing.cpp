/*
 * Writes the entries of one open folder as a JSON array, in the order the directory stream returns
 * them, without sorting or descending into subfolders. If the stream cannot be opened, failed()
 * logs why and supplies the empty array.
 */
#include "editor/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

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

    // Avoids a doubled separator: "/repo/" and "a" give "/repo/a", as "/repo" and "a" do.
    const bool ends_with_separator = !folder_path.empty() && folder_path.back() == '/';
    // Written directly rather than through a JSON tree: folders can hold a hundred
    // thousand entries, and the listing is answered as one text.
    std::string out = "[";
    bool first = true;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(dir->get());
        if (!e) break;
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        // JSON text has to be valid Unicode, so a name that is not UTF-8 is left out.
        if (!util::is_valid_utf8(name)) continue;
        bool is_dir = e->d_type == DT_DIR;
        // Some file systems do not report a type. AT_SYMLINK_NOFOLLOW then keeps a link to a
        // folder a "file", just as DT_LNK does, and an entry that cannot be examined is skipped.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir->get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            is_dir = S_ISDIR(st.st_mode);
        }
        if (!first) out += ',';
        first = false;
        out += "{\"name\":";
        util::jenc::append_string(out, name);
        out += is_dir ? ",\"kind\":\"directory\",\"path\":" : ",\"kind\":\"file\",\"path\":";
        std::string path(folder_path);
        if (!ends_with_separator) path += '/';
        path += name;
        util::jenc::append_string(out, path);
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace editor
