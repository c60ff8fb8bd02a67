// Registers the workspace commands' managed state.
#pragma once

#include <filesystem>

namespace framework { class App; }

namespace app {

void manage_workspace_state(framework::App& app, const std::filesystem::path& app_data_dir);

}  // namespace app
