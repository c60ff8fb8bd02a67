#include "editor/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "util/json_encode.h"

#include "workspace/fs_util.h"
#include "log/log.h"
#include "workspace/text.h"
#include "util/os_error.h"
#include "util/utf8.h"

namespace editor {

namespace {

constexpr std::string_view kTarget = "vorel_lib::editor::fc";

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

std::string failed(std::string_view folder_path, int err) {
    vlog::error(kTarget, "read_directory failed for {}: {}",
                           util::utf8_lossy(folder_path), util::os_error_text(err));
    return "[]";
}

}  // namespace

std::string read_directory_at(int dirfd, std::string_view folder_path) {
    // Reopen for reading: the caller may hold an O_PATH descriptor, and fdopendir
    // takes ownership of what it is given.
    int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed(folder_path, errno);
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        int err = errno;
        ::close(fd);
        return failed(folder_path, err);
    }

    const bool ends_with_separator = !folder_path.empty() && folder_path.back() == '/';
    // Written directly rather than through a JSON tree: folders can hold a hundred
    // thousand entries, and the listing is answered as one text.
    std::string out = "[";
    bool first = true;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(dir.get());
        if (!e) break;
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!util::is_valid_utf8(name)) continue;
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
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

std::string read_directory(std::string_view folder_path) {
    std::string p(folder_path);
    if (p.find('\0') != std::string::npos) return failed(folder_path, EINVAL);
    int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed(folder_path, errno);
    std::string out = read_directory_at(fd, folder_path);
    ::close(fd);
    return out;
}

}  // namespace editor
