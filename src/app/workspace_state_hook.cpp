/*
 * Builds the workspace state for the given folder and hands the app a shared pointer to it.
 */
#include "app/workspace_state_hook.h"

#include "framework/app.h"
#include "workspace/state.h"

namespace app {

void manage_workspace_state(framework::App& app, const std::filesystem::path& dir) {
    app.manage(std::make_shared<workspace::WorkspaceState>(dir));
}

}  // namespace app
