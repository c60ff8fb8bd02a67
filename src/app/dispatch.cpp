/*
 * Finds a command by name and hands its arguments and reply to the dispatcher; an unknown name
 * returns false with nothing answered.
 */
#include "app/dispatch.h"

#include "app/app_commands.h"
#include "command/dispatch.h"
#include "framework/app.h"

namespace app {

bool dispatch_command(framework::App& app, framework::Call call) {
    const command::Entry* entry = command_table().find(call.name);
    if (!entry) return false;
    command::dispatch(*entry, app, std::move(call.args), call.bytes_payload, std::move(call.reply));
    return true;
}

}  // namespace app
