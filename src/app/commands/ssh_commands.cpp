/*
 * Generates an SSH key in the application-data folder and replies with its details as JSON. A
 * missing folder or a failed generation ends the command with that error.
 */
#include <nlohmann/json.hpp>

#include "app/app_dirs.h"
#include "app/commands/bodies.h"
#include "framework/app.h"
#include "log/log.h"
#include "shell/key_comment.h"
#include "ssh/generate_ssh_key.h"
#include "ssh/ssh_key_info.h"
#include "util/json_text.h"

namespace app::commands {

void generate_ssh_key(CommandCall& c) {
    vlog::debug("vorel_lib::ssh::command_generate_ssh_key", "Generating SSH key");
    auto dir = git_app_data_dir(c.app);
    if (!dir) return fail_command_error(*c.reply, dir.error());
    // Without an id the number comes from a fresh random identifier.
    auto id = c.args.optional_text("id").value_or(std::nullopt);
    // The outer value_or above covers an argument that could not be read, the inner one here an
    // absent id; both cases reach the number function as the same text.
    auto number = shell::key_comment_number(id.value_or(""));
    auto info = ssh::generate_ssh_key(*dir, number);
    if (!info) return fail_command_error(*c.reply, info.error());
    c.reply->ok(ssh::to_json(*info));
}

}  // namespace app::commands
