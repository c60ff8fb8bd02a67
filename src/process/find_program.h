// Finds a bare program name on a search path the way the platform's launcher
// does: empty and relative entries are skipped and the file must be executable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace process {

// The first "<dir>/<name>" in the colon-separated `path_list` that is an
// executable regular file; nothing when none is or `name` holds a slash.
std::optional<std::string> find_program(std::string_view name, std::string_view path_list);

}  // namespace process
