#include "app/setting.h"

#include "framework/app.h"

namespace app {

void init_stored_setting(framework::App&) {}

}  // namespace app
