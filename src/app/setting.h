// The settings store ".setting.dat": the record under "setting", made at set-up when
// missing or unreadable; get_setting answers it with the current public key.
#pragma once

namespace framework { class App; }

namespace app {

void init_stored_setting(framework::App& app);

}  // namespace app
