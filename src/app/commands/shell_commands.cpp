#include <nlohmann/json.hpp>

#include "app/commands/bodies.h"
#include "util/json_text.h"
#include "app/managed_states.h"
#include "app/setting.h"
#include "framework/app.h"

namespace app::commands {

void is_debug(CommandCall& c) { c.reply->ok("false"); }

// This build carries no build number: the page then shows no build suffix.
void app_build_version(CommandCall& c) { c.reply->ok("null"); }

void get_setting(CommandCall& c) {
    auto r = app::get_setting(c.app);
    if (!r) return fail_command_error(*c.reply, r.error());
    c.reply->ok(shell::to_json_text(*r));
}

void update_setting(CommandCall& c) {
    auto setting = shell::stored_setting_from_command(c.args);
    auto r = app::update_setting(c.app, std::move(*setting));
    if (!r) return fail_command_error(*c.reply, r.error());
    c.reply->ok(shell::to_json_text(*r));
}

// The version of the built-in agent behind the selected backend; until the agent
// host lands the selected backend is always "vorel-code".
void agent_version(CommandCall& c) { c.reply->ok(util::json_string("1.7.4")); }

// No Vorel agent sign-in can be stored before the agent providers exist.
void agent_session_email(CommandCall& c) { c.reply->ok("null"); }

void agent_forget_account_token(CommandCall& c) { c.reply->ok("false"); }

// Ends a waiting sign-in; with nothing pending it answers null all the same.
void oauth_sign_in_cancel(CommandCall& c) {
    if (auto pending = c.app.state<OauthPending>()) {
        std::lock_guard lock(pending->mu);
        pending->pending = false;
    }
    c.reply->ok("null");
}

}  // namespace app::commands
