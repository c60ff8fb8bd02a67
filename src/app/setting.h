// The settings store ".setting.dat": the record under "setting", made at set-up when
// missing or unreadable; get_setting answers it with the current public key.
#pragma once

#include "command/command_error.h"
#include "app/stored_setting.h"
#include "util/expected.h"

#include "command/services.h"

namespace app {

inline constexpr const char* kSettingStore = ".setting.dat";

void init_stored_setting(command::Services& app);
util::Expected<app::StoredSetting, command::CommandError> get_setting(command::Services& app);
util::Expected<app::StoredSetting, command::CommandError> update_setting(command::Services& app, app::StoredSetting s);

}  // namespace app
