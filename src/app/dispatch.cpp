#include "app/dispatch.h"

#include "framework/app.h"

namespace app {

bool dispatch_command(framework::App&, framework::Call call) {
    if (call.name == "is_debug") {
        call.reply->ok("false");
        return true;
    }
    if (call.name == "app_build_version") {
        call.reply->ok("null");
        return true;
    }
    return false;
}

}  // namespace app
