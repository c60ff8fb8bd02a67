/*
 * Builds the table that maps command names to their handlers and argument descriptions. Each area
 * adds its own entries to one table, which is then kept for the life of the process and shared by
 * its callers. The handlers registered here are thin wrappers that pass the call's services on to
 * the settings functions.
 */
#include "app/app_commands.h"

#include <nlohmann/json.hpp>

#include "app/setting.h"
#include "app/stored_setting.h"
#include "account/account_commands.h"
#include "agent_host/agent_commands.h"
#include "cloud/commands.h"
#include "command/table.h"
#include "editor/editor_commands.h"
#include "hosted/hosted_commands.h"
#include "ssh/ssh_commands.h"
#include "workspace/git_commands.h"
#include "workspace/workspace_commands.h"

namespace app {

namespace {
// The decoded arguments of "update_setting"; the table fills the member from the page's
// "storedSetting".
struct UpdateArgs {
    StoredSetting stored_setting;
};
}  // namespace

void add_app_commands(command::Table& t) {
    const auto app = command::app_handle();
    t.inline_("is_debug", {}, [](command::Services&) { return false; });
    // This build carries no build number: the page then shows no build suffix.
    t.sync("app_build_version", {}, [](command::Services&) { return nullptr; });
    t.sync("get_setting", {app}, [](command::Services& s) { return get_setting(s); });
    t.sync("update_setting", {app}, {command::arg("storedSetting", &UpdateArgs::stored_setting)},
           [](command::Services& s, UpdateArgs a) { return update_setting(s, std::move(a.stored_setting)); });
}

const command::Table& command_table() {
    // Built on the first call and never changed afterwards. C++ makes this initialization safe
    // when threads race to it, and the returned reference stays valid until the program exits.
    static const command::Table table = [] {
        command::Table t;
        add_app_commands(t);
        editor::add_editor_commands(t);
        workspace::add_workspace_commands(t);
        workspace::add_git_commands(t);
        ssh::add_ssh_commands(t);
        account::add_account_commands(t);
        hosted::add_hosted_commands(t);
        cloud::add_cloud_commands(t);
        agent_host::add_agent_commands(t);
        add_pending_commands(t);
        return t;
    }();
    return table;
}

}  // namespace app
