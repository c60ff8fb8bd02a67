// Process-wide libgit2 set-up that other areas may ask for without including libgit2.
#pragma once

#include <filesystem>

namespace git {

// Makes libgit2 read its system, XDG, global and program-data configuration from
// `dir` only (tests point it at a temporary home).
void set_config_search_path(const std::filesystem::path& dir);

}  // namespace git
