// The editor's file commands, confined to the open repository by the path guard.
// Texts answered to the front end: the listing text, file contents, base64, "OK".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "command/command_error.h"
#include "command/reply.h"
#include "util/expected.h"
#include "workspace/state.h"

namespace editor {

using command::CommandError;

inline constexpr size_t kBase64ReadLimit = 10u * 1024u * 1024u;

// `open_folder`: the listing text of one folder ("[]" when it cannot be listed).
util::Expected<std::string, CommandError> open_folder(workspace::WorkspaceState& state, std::string_view folder_path);

// Why `get_file_content` gave no text. Every refusal of the file (outside the
// repository, missing, not a regular file, no access, too large, not UTF-8) answers
// the text "UnsupportedFileType". A failure of the system itself (descriptors or
// memory ran out, util::is_system_failure) says nothing about the file: it answers
// `io_error`, the Workspace error "Couldn't read the file: {}" (or the guard's own),
// as `read_file_base64` does.
struct ReadFailure {
    std::optional<CommandError> io_error;
};
std::string to_json(const ReadFailure& failure);

// `get_file_content`: a regular file's bytes when they are valid UTF-8 and within the
// text-file limit (util/limits.h), a large file's read straight into a sealed memfd.
util::Expected<command::TextAnswer, ReadFailure> get_file_text(workspace::WorkspaceState& state,
                                                               std::string_view file_path);

// `get_file_size`: a regular file's size in bytes beside the text-file limit, so the
// page can say why `get_file_content` refused it.
struct FileSize {
    std::uint64_t size = 0;
    std::uint64_t limit = 0;
};
template <class F>
void visit_fields(FileSize& s, F&& f) {
    f("size", s.size);
    f("limit", s.limit);
}
std::string to_json(const FileSize& size);
util::Expected<FileSize, CommandError> get_file_size(workspace::WorkspaceState& state, std::string_view file_path);

// `read_file_base64`: any regular file up to 10 MiB, standard base64 with padding.
util::Expected<std::string, CommandError> read_file_base64(workspace::WorkspaceState& state,
                                                           std::string_view file_path);

// `write_file`: replaces the file atomically (mode kept), answers "OK".
util::Expected<std::string, CommandError> write_file(workspace::WorkspaceState& state, std::string_view file_path,
                                                     std::string_view content);

// `remove_file`, `remove_folder`: answer "OK"; a deletion that fails (other than the
// target being gone already) is a Workspace error.
util::Expected<std::string, CommandError> remove_file(workspace::WorkspaceState& state, std::string_view file_path);
util::Expected<std::string, CommandError> remove_folder(workspace::WorkspaceState& state,
                                                        std::string_view folder_path);

}  // namespace editor
