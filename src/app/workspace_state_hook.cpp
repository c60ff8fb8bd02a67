#include "app/workspace_state_hook.h"

#include "framework/app.h"

namespace app {

namespace {
// Stand-in until the workspace subsystem provides its state.
struct WorkspaceStatePlaceholder {
    std::filesystem::path app_data_dir;
};
}  // namespace

void manage_workspace_state(framework::App& app, const std::filesystem::path& dir) {
    app.manage(std::make_shared<WorkspaceStatePlaceholder>(WorkspaceStatePlaceholder{dir}));
}

}  // namespace app
