// The data-folder step of set-up: the model cache and its environment variables and a
// usable temporary folder. The environment is changed by prepare() before any other
// thread starts; setup_application_filesystem() then logs and reports the outcome.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "log/log.h"
#include "util/expected.h"

namespace app {

struct FilesystemOutcome {
    struct Record {
        vlog::Level level;
        std::string message;
    };
    std::vector<Record> records;
    std::optional<std::string> error;  // the system error that fails set-up
};

// Creates models/hub, exports HF_HOME / HF_HUB_CACHE when unset or not valid UTF-8,
// probes the temporary folder and falls back to <data>/tmp as TMPDIR.
FilesystemOutcome prepare_application_filesystem(const std::filesystem::path& app_data_dir);

// Writes the records under the step's log target and answers its result.
util::Expected<void, std::string> setup_application_filesystem(const std::filesystem::path& app_data_dir,
                                                               const FilesystemOutcome& prepared);

// A path in its quoted debug form: "\"/home/u/x\"".
std::string debug_path(const std::filesystem::path& p);

}  // namespace app
