/*
 * Carries out the page's file commands inside the open workspace. Each path goes first through
 * workspace::resolve_in_workspace, and the work is then done through the GuardedPath it returns,
 * so a path can still be refused when it is used. That second refusal arrives as an errno value:
 * escaped() picks it out and outside() words it, while other failures become a Workspace error
 * with the system's text. get_file_text departs from this and folds refusals into an empty
 * ReadFailure. The three reading commands share open_regular(), which admits regular files only.
 */
#include "editor/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "editor/folder_listing.h"
#include "util/base64.h"
#include "util/json_encode.h"
#include "util/json_text.h"
#include "sys/beneath.h"
#include "sys/read_file.h"
#include "sys/sealed_bytes.h"
#include "util/limits.h"
#include "workspace/path_checks.h"
#include "log/log.h"
#include "workspace/path_guard.h"
#include "workspace/text.h"
#include "util/os_error.h"
#include "util/utf8.h"

namespace editor {

namespace {

using workspace::GuardedPath;
using sys::UniqueFd;

// Log targets. The two removals log under their own, while the other commands that log at debug
// level share kCommand.
constexpr std::string_view kCommand = "vorel_lib::editor::command";
constexpr std::string_view kRemoveFile = "vorel_lib::editor::command_remove_file";
constexpr std::string_view kRemoveFolder = "vorel_lib::editor::command_remove_folder";

// For log lines only: a path may hold bytes that are not UTF-8, and the file calls and the
// outside-workspace error keep the original ones.
std::string shown(std::string_view path) { return util::utf8_lossy(path); }

// A failure while resolving beneath the root is the guard's refusal made at use time.
bool escaped(int err) { return sys::beneath::is_escape(err); }

CommandError outside(std::string_view path) { return CommandError::outside_workspace(std::string(path)); }

// Opens a regular file for reading without ever blocking on a FIFO or device.
util::Expected<UniqueFd, int> open_regular(const GuardedPath& g, struct stat& st) {
    // O_NONBLOCK lets the open of a FIFO return at once when it has no writer, and O_NOCTTY keeps
    // a terminal device from becoming the process's controlling terminal. The type can only be
    // checked afterwards, on the descriptor, so that the file examined is the same one that is
    // read later.
    auto fd = g.open(O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return fd;
    if (::fstat(fd->get(), &st) != 0) return util::unexpected(errno);
    // A folder opens without error under O_RDONLY, so it has to be turned away here. EISDIR gives
    // callers that print the errno a more telling text than the EINVAL used for the other types.
    if (S_ISDIR(st.st_mode)) return util::unexpected(EISDIR);
    if (!S_ISREG(st.st_mode)) return util::unexpected(EINVAL);
    return fd;
}

}  // namespace

util::Expected<std::string, CommandError> open_folder(workspace::WorkspaceState& state, std::string_view folder_path) {
    vlog::debug(kCommand, "open_folder called with folder_path: {}", shown(folder_path));
    auto guarded = workspace::resolve_in_workspace(state, folder_path, true);
    if (!guarded) return util::unexpected(guarded.error());
    std::string listing;
    // O_PATH yields a descriptor that only locates the folder and needs no read permission on it.
    // A folder that may not be read therefore passes this open and fails inside
    // read_directory_at(), which answers "[]" too.
    if (auto dir = guarded->open(O_PATH | O_DIRECTORY); dir) {
        listing = read_directory_at(dir->get(), folder_path);
    } else {
        // Leaving the root is the one open failure reported as an error. The others are logged and
        // answered as an empty array, which the page cannot tell from an empty folder.
        if (escaped(dir.error())) return util::unexpected(outside(folder_path));
        // Target and wording match failed() in folder_listing.cpp, so a listing failure reads the
        // same in the log whichever step it came from.
        vlog::error("vorel_lib::editor::fc", "read_directory failed for {}: {}",
                    shown(folder_path), util::os_error_text(dir.error()));
        listing = "[]";
    }
    if (vlog::enabled(vlog::Level::Debug)) vlog::write_joined(vlog::Level::Debug, kCommand, "open_folder result: ", listing);
    return listing;
}

std::string to_json(const ReadFailure& failure) {
    return failure.io_error ? failure.io_error->to_json() : util::json_string("UnsupportedFileType");
}

util::Expected<command::TextAnswer, ReadFailure> get_file_text(workspace::WorkspaceState& state,
                                                               std::string_view file_path) {
    vlog::debug(kCommand, "get_file_content called with file_path: {}", shown(file_path));
    // A ReadFailure without io_error is the plain refusal, which to_json() turns into the fixed
    // text.
    const auto unsupported = util::unexpected(ReadFailure{});
    auto system_failed = [](int err) {
        return util::unexpected(ReadFailure{
            CommandError::workspace(fmt::format("Couldn't read the file: {}", util::os_error_text(err)))});
    };
    auto guarded = workspace::resolve_in_workspace(state, file_path, true);
    if (!guarded) {
        // Only an error of the Workspace kind keeps its own message; the guard's other refusals
        // get the same answer as an unsupported file.
        if (guarded.error().kind() == CommandError::Kind::Workspace) return util::unexpected(ReadFailure{guarded.error()});
        return unsupported;
    }
    struct stat st {};
    auto fd = open_regular(*guarded, st);
    // Unlike the sibling commands, this one does not single out an escape: the errno is either a
    // failure of the system or a refusal of the file.
    if (!fd) return util::is_system_failure(fd.error()) ? system_failed(fd.error()) : unsupported;
    // Bounded before a byte is read: the text travels to the page whole, and a
    // sparse file of NUL bytes would grow sixfold as JSON.
    const std::size_t limit = util::limits::text_file_max_bytes();
    if (static_cast<unsigned long long>(st.st_size) > limit) return unsupported;
    // The size only chooses the route. Both readers are given the limit again, because the file
    // can grow after fstat() measured it.
    if (static_cast<unsigned long long>(st.st_size) > command::kLargeTextBytes) {
        // Checked piece by piece on the way into the memfd: no buffer of the whole size.
        util::Utf8Pieces utf8;
        auto sealed = sys::seal_rest_of_file(fd->get(), limit, static_cast<std::size_t>(st.st_size),
                                             [&](std::string_view piece) { return utf8.add(piece); });
        if (sealed) {
            // A piece can end inside a multi-byte character, so a file that breaks off in the
            // middle of one is only found out here.
            if (!utf8.finish()) return unsupported;
            vlog::debug(kCommand, "get_file_content result length: {}", sealed->size);
            return command::TextAnswer{{}, std::make_shared<const sys::SealedBytes>(std::move(*sealed))};
        }
        // These two results concern the file's content or size, so an ordinary read would end in
        // the same refusal. Other errors fall through to it, after the offset is set back, since
        // the attempt may have consumed part of the file.
        if (sealed.error() == ECANCELED || sealed.error() == EFBIG) return unsupported;
        // No memfd here: the ordinary read, from the start.
        if (::lseek(fd->get(), 0, SEEK_SET) != 0) return unsupported;
    }
    auto content = sys::read_to_end(fd->get(), limit, static_cast<std::size_t>(st.st_size));
    if (!content) return util::is_system_failure(content.error()) ? system_failed(content.error()) : unsupported;
    if (!util::is_valid_utf8(*content)) return unsupported;
    vlog::debug(kCommand, "get_file_content result length: {}", content->size());
    // One of the two members carries the text: here the string, with a null pointer beside it; on
    // the large-file route the sealed memfd, beside an empty string.
    return command::TextAnswer{std::move(content).value(), nullptr};
}

std::string to_json(const FileSize& size) {
    return util::jenc::to_text(size);
}

// A size above the limit is still a success, since the page compares the two numbers itself. The
// file is opened, not just looked up by path, so it passes the same type check as in
// get_file_text().
util::Expected<FileSize, CommandError> get_file_size(workspace::WorkspaceState& state, std::string_view file_path) {
    auto guarded = workspace::resolve_in_workspace(state, file_path, true);
    if (!guarded) return util::unexpected(guarded.error());
    struct stat st {};
    auto fd = open_regular(*guarded, st);
    if (!fd) {
        if (escaped(fd.error())) return util::unexpected(outside(file_path));
        return util::unexpected(
            CommandError::workspace(fmt::format("Couldn't read the file: {}", util::os_error_text(fd.error()))));
    }
    return FileSize{static_cast<std::uint64_t>(st.st_size), util::limits::text_file_max_bytes()};
}

util::Expected<std::string, CommandError> read_file_base64(workspace::WorkspaceState& state,
                                                           std::string_view file_path) {
    auto guarded = workspace::resolve_in_workspace(state, file_path, true);
    if (!guarded) return util::unexpected(guarded.error());
    auto read_error = [](int err) {
        return CommandError::workspace(fmt::format("Couldn't read the file: {}", util::os_error_text(err)));
    };
    // The 10 in this text is separate from kBase64ReadLimit (10 * 1024 * 1024 = 10485760 bytes),
    // so the two have to be changed together.
    auto too_large = [] { return CommandError::workspace(fmt::format("The file is larger than {} MB.", 10)); };
    struct stat st {};
    auto fd = open_regular(*guarded, st);
    if (!fd) {
        if (escaped(fd.error())) return util::unexpected(outside(file_path));
        return util::unexpected(read_error(fd.error()));
    }
    // Refuses before anything is read: 10485760 bytes pass, one more does not. The read below is
    // bounded as well, and its EFBIG covers a file that grew in between with the same message.
    if (static_cast<unsigned long long>(st.st_size) > kBase64ReadLimit) return util::unexpected(too_large());
    auto content = sys::read_to_end(fd->get(), kBase64ReadLimit);
    if (!content) {
        if (content.error() == EFBIG) return util::unexpected(too_large());
        return util::unexpected(read_error(content.error()));
    }
    // Base64 turns every 3 bytes into 4 characters, so a file at the limit answers with 13981016
    // characters.
    return util::base64_encode(*content);
}

util::Expected<std::string, CommandError> write_file(workspace::WorkspaceState& state, std::string_view file_path,
                                                     std::string_view content) {
    auto guarded = workspace::resolve_in_workspace(state, file_path, true);
    if (!guarded) return util::unexpected(guarded.error());
    // Logs the length and leaves the text itself out of the log.
    vlog::debug(kCommand, "write_file called with file_path: {}, content length: {}",
                shown(file_path), content.size());
    auto written = guarded->write_whole(content);
    if (!written) {
        if (escaped(written.error())) return util::unexpected(outside(file_path));
        return util::unexpected(
            CommandError::workspace(fmt::format("Couldn't write the file: {}", util::os_error_text(written.error()))));
    }
    vlog::debug(kCommand, "write_file completed for file_path: {}", shown(file_path));
    return std::string("OK");
}

util::Expected<std::string, CommandError> remove_file(workspace::WorkspaceState& state, std::string_view file_path) {
    vlog::debug(kRemoveFile, "remove_file called with file_path: {}", shown(file_path));
    // Both removals pass false where the other commands pass true, and then act through the
    // guard's entry calls, unlink_entry() and remove_entry_tree().
    auto guarded = workspace::resolve_in_workspace(state, file_path, false);
    if (!guarded) return util::unexpected(guarded.error());
    auto removed = guarded->unlink_entry();
    vlog::debug(kRemoveFile, "remove_file completed for file_path: {}", shown(file_path));
    // ENOENT from the deletion counts as success, because the wanted state is reached even if
    // something else removed the file first.
    if (!removed && removed.error() != ENOENT) {
        if (escaped(removed.error())) return util::unexpected(outside(file_path));
        return util::unexpected(CommandError::workspace(
            fmt::format("Couldn't delete the file: {}", util::os_error_text(removed.error()))));
    }
    return std::string("OK");
}

util::Expected<std::string, CommandError> remove_folder(workspace::WorkspaceState& state,
                                                        std::string_view folder_path) {
    vlog::debug(kRemoveFolder, "remove_folder called with folder_path: {}", shown(folder_path));
    auto guarded = workspace::resolve_in_workspace(state, folder_path, false);
    if (!guarded) return util::unexpected(guarded.error());
    auto removed = guarded->remove_entry_tree();
    // The same rule as in remove_file(): a folder that is already gone answers "OK", and only then
    // is an escape told apart from other failures.
    if (!removed && removed.error() != ENOENT) {
        if (escaped(removed.error())) return util::unexpected(outside(folder_path));
        return util::unexpected(CommandError::workspace(
            fmt::format("Couldn't delete the folder: {}", util::os_error_text(removed.error()))));
    }
    return std::string("OK");
}

}  // namespace editor
