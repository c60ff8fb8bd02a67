// The providers' credential files: folders created 0700, files written whole through
// the atomic writer as 0600 (an existing wider file is tightened), reads bounded and
// regular files only. Error texts are the system's "{message} (os error {code})".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace vorel_agent {

// Creates the folder and its missing parents, each new one 0700.
util::Expected<void, std::string> create_private_dir(const std::filesystem::path& dir);
util::Expected<void, std::string> write_private_file(const std::filesystem::path& file, std::string_view text);

// The file's bytes; the error is errno (ENOENT for a missing file).
util::Expected<std::string, int> read_small_file(const std::filesystem::path& file);

// Removes a file; the error is errno.
util::Expected<void, int> remove_file(const std::filesystem::path& file);

// A path as a quoted text: double quotes, with quotes, backslashes and control
// characters escaped.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace vorel_agent
