// Managed states registered at set-up whose subsystems are not part of this build yet.
#pragma once

#include <filesystem>
#include <mutex>

namespace app {

// The agent host's state; for now it only remembers the data folder.
struct AgentHostState {
    std::filesystem::path app_data_dir;
};


}  // namespace app
