// Display names, slugs of managed folders and hosted origins parsed from remote
// addresses. Pure functions apart from the slug's look at the disk.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_error.h"
#include "util/expected.h"
#include "workspace/records.h"

namespace workspace {

// Trimmed name of 1..100 scalars without control characters, else InvalidName.
util::Expected<std::string, command::CommandError> validate_project_name(std::string_view name);

// A slug for `name` that neither a managed entry nor anything on disk under
// `profile_dir`/repos uses yet.
std::string slugify_unique(const std::filesystem::path& profile_dir, const std::vector<WorkspaceRepo>& entries,
                           std::string_view name);

bool slug_is_free(const std::set<std::string>& taken, const std::filesystem::path& repos_dir,
                  std::string_view candidate);

// `profile_dir`/repos/<slug>, or `profile_dir`/repos/.invalid-slug when the slug is
// not one plain name, so a stored slug never leads outside `repos`.
std::filesystem::path managed_repo_path(const std::filesystem::path& profile_dir, std::string_view slug);

// host/full_name/web_url of an http(s) address; nothing for anything else.
std::optional<Remote> parse_remote_url(std::string_view address);

}  // namespace workspace
