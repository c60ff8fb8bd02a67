// The one-time move of repositories of the older layout (folders with `.git` directly
// in the application-data folder) into the first profile that is set.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "workspace/records.h"

namespace workspace {

// Moves and registers legacy repositories into `profile_dir`, then writes the marker
// `profiles/.migrated`. Reports nothing: failures are log records.
void migrate_legacy_repos(const std::filesystem::path& app_data_dir, const std::filesystem::path& profile_dir,
                          std::string_view profile_key);

// The hosted origin from the `url` line of the `[remote "origin"]` section of a Git
// configuration file, when that address parses.
std::optional<Remote> read_origin_remote(const std::filesystem::path& git_config_file);

}  // namespace workspace
