#include "editor/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "editor/fc.h"
#include "sys/beneath.h"
#include "sys/whole_file.h"
#include "util/limits.h"
#include "workspace/fs_util.h"
#include "log/log.h"
#include "workspace/path_guard.h"
#include "workspace/text.h"

namespace editor {

namespace {

using workspace::GuardedPath;
using util::UniqueFd;

constexpr std::string_view kCommand = "vorel_lib::editor::command";
constexpr std::string_view kRemoveFile = "vorel_lib::editor::command_remove_file";
constexpr std::string_view kRemoveFolder = "vorel_lib::editor::command_remove_folder";

std::string shown(std::string_view path) { return workspace::text::lossy_utf8(path); }

// A failure while resolving beneath the root is the guard's refusal made at use time.
bool escaped(int err) { return sys::beneath::is_escape(err); }

CommandError outside(std::string_view path) { return CommandError::outside_workspace(std::string(path)); }

// Opens a regular file for reading without ever blocking on a FIFO or device.
util::Expected<util::UniqueFd, int> open_regular(const GuardedPath& g, struct stat& st) {
    auto fd = g.open(O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return fd;
    if (::fstat(fd->get(), &st) != 0) return util::unexpected(errno);
    if (S_ISDIR(st.st_mode)) return util::unexpected(EISDIR);
    if (!S_ISREG(st.st_mode)) return util::unexpected(EINVAL);
    return fd;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = at(i) << 16;
        if (rest == 2) v |= at(i + 1) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

util::Expected<std::string, CommandError> open_folder(workspace::WorkspaceState& state, std::string_view folder_path) {
    vlog::debug(kCommand, "open_folder called with folder_path: {}", shown(folder_path));
    auto guarded = workspace::resolve_in_workspace(state, folder_path, true);
    if (!guarded) return util::unexpected(guarded.error());
    std::string listing;
    if (auto dir = guarded->open(O_PATH | O_DIRECTORY); dir) {
        listing = read_directory_at(dir->get(), folder_path);
    } else {
        if (escaped(dir.error())) return util::unexpected(outside(folder_path));
        vlog::error("vorel_lib::editor::fc", "read_directory failed for {}: {}",
                    shown(folder_path), workspace::fs::describe(dir.error()));
        listing = "[]";
    }
    vlog::debug(kCommand, "open_folder result: {}", listing);
    return listing;
}

std::optional<std::string> get_file_content(workspace::WorkspaceState& state, std::string_view file_path) {
    vlog::debug(kCommand, "get_file_content called with file_path: {}", shown(file_path));
    auto guarded = workspace::resolve_in_workspace(state, file_path, true);
    if (!guarded) return std::nullopt;
    struct stat st {};
    auto fd = open_regular(*guarded, st);
    if (!fd) return std::nullopt;
    // Bounded before a byte is read: the text travels to the page whole, and a
    // sparse file of NUL bytes would grow sixfold as JSON.
    auto content = sys::read_whole_fd(fd->get(), util::limits::text_file_max_bytes());
    if (!content || !workspace::text::is_valid_utf8(*content)) return std::nullopt;
    vlog::debug(kCommand, "get_file_content result length: {}", content->size());
    return std::move(content).value();
}

util::Expected<std::string, CommandError> read_file_base64(workspace::WorkspaceState& state,
                                                           std::string_view file_path) {
    auto guarded = workspace::resolve_in_workspace(state, file_path, true);
    if (!guarded) return util::unexpected(guarded.error());
    auto read_error = [](int err) {
        return CommandError::workspace(fmt::format("Couldn't read the file: {}", workspace::fs::describe(err)));
    };
    auto too_large = [] { return CommandError::workspace(fmt::format("The file is larger than {} MB.", 10)); };
    struct stat st {};
    auto fd = open_regular(*guarded, st);
    if (!fd) {
        if (escaped(fd.error())) return util::unexpected(outside(file_path));
        return util::unexpected(read_error(fd.error()));
    }
    auto content = sys::read_whole_fd(fd->get(), kBase64ReadLimit);
    if (!content) {
        if (content.error() == EFBIG) return util::unexpected(too_large());
        return util::unexpected(read_error(content.error()));
    }
    return base64_encode(*content);
}

util::Expected<std::string, CommandError> write_file(workspace::WorkspaceState& state, std::string_view file_path,
                                                     std::string_view content) {
    auto guarded = workspace::resolve_in_workspace(state, file_path, true);
    if (!guarded) return util::unexpected(guarded.error());
    vlog::debug(kCommand, "write_file called with file_path: {}, content length: {}",
                shown(file_path), content.size());
    auto written = guarded->write_whole(content);
    if (!written) {
        if (escaped(written.error().err)) return util::unexpected(outside(file_path));
        return util::unexpected(
            CommandError::workspace(fmt::format("Couldn't write the file: {}", written.error().text)));
    }
    vlog::debug(kCommand, "write_file completed for file_path: {}", shown(file_path));
    return std::string("OK");
}

util::Expected<std::string, CommandError> remove_file(workspace::WorkspaceState& state, std::string_view file_path) {
    vlog::debug(kRemoveFile, "remove_file called with file_path: {}", shown(file_path));
    auto guarded = workspace::resolve_in_workspace(state, file_path, false);
    if (!guarded) return util::unexpected(guarded.error());
    auto removed = guarded->unlink_entry();
    vlog::debug(kRemoveFile, "remove_file completed for file_path: {}", shown(file_path));
    if (!removed && removed.error() != ENOENT) {
        if (escaped(removed.error())) return util::unexpected(outside(file_path));
        return util::unexpected(CommandError::workspace(
            fmt::format("Couldn't delete the file: {}", workspace::fs::describe(removed.error()))));
    }
    return std::string("OK");
}

util::Expected<std::string, CommandError> remove_folder(workspace::WorkspaceState& state,
                                                        std::string_view folder_path) {
    vlog::debug(kRemoveFolder, "remove_folder called with folder_path: {}", shown(folder_path));
    auto guarded = workspace::resolve_in_workspace(state, folder_path, false);
    if (!guarded) return util::unexpected(guarded.error());
    auto removed = guarded->remove_entry_tree();
    if (!removed && removed.error() != ENOENT) {
        if (escaped(removed.error())) return util::unexpected(outside(folder_path));
        return util::unexpected(CommandError::workspace(
            fmt::format("Couldn't delete the folder: {}", workspace::fs::describe(removed.error()))));
    }
    return std::string("OK");
}

}  // namespace editor
