// The settings store ".setting.dat": the record under "setting", made at set-up when
// missing or unreadable; get_setting answers it with the current public key.
#pragma once

#include "shell/command_error.h"
#include "shell/stored_setting.h"
#include "util/expected.h"

namespace framework { class App; }

namespace app {

inline constexpr const char* kSettingStore = ".setting.dat";

void init_stored_setting(framework::App& app);
util::Expected<shell::StoredSetting, shell::CommandError> get_setting(framework::App& app);
util::Expected<shell::StoredSetting, shell::CommandError> update_setting(framework::App& app, shell::StoredSetting s);

}  // namespace app
