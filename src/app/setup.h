// The set-up callback: managed states, the global-shortcut plugin, the data folder
// and the settings record. Runs once on the main thread before any command.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/filesystem_setup.h"
#include "util/expected.h"

namespace framework { class App; }

namespace app {

// The environment step done before the framework started any thread, for its folder.
struct EarlyPreparation {
    std::filesystem::path dir;
    FilesystemOutcome outcome;
};

// `early`: what prepare_environment_early did for this process, if anything; without
// it (or for another folder) the step runs now.
util::Expected<void, std::string> setup_callback(framework::App& app, const EarlyPreparation* early = nullptr);
// Runs before the framework starts any thread, so the environment can change safely.
std::optional<EarlyPreparation> prepare_environment_early(const std::string& identifier);

}  // namespace app
