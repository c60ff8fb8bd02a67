// A new project from a runner template: the runner's manifest, then an empty
// repository (no commit, nothing staged) on the configured initial branch.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace git {

// The manifest's file name and text for "NodeJs", "Swift" or "Ruby"; empty otherwise.
struct Template {
    std::string_view file;
    std::string_view text;
};
Template find_template(std::string_view name);

// The branch a new repository starts on: the Git configuration's init.defaultBranch,
// else "main".
std::string initial_branch();

// Answers "Successfully initialized git repository at <folder>", or a failure text.
util::Expected<std::string, std::string> init(std::string_view template_name, const std::filesystem::path& folder);

}  // namespace git
