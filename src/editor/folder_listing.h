// One level of a folder as the file tree shows it: the compact JSON text of an array
// of {name, kind, path}; "[]" when the folder cannot be listed.
#pragma once

#include <string>
#include <string_view>

namespace editor {

// Lists the folder open at `dirfd` (the descriptor is not taken over). `folder_path`
// is the caller's text, joined with each name for the entries' `path`.
std::string read_directory_at(int dirfd, std::string_view folder_path);

}  // namespace editor
