// The bodies of the commands this build answers, by area.
#pragma once

#include "app/registry.h"

namespace app::commands {

// Shell
void is_debug(CommandCall& c);
void app_build_version(CommandCall& c);
void get_setting(CommandCall& c);
// Answers with the setting that the update returned, not with the text the page sent.
void update_setting(CommandCall& c);
void agent_version(CommandCall& c);
void agent_session_email(CommandCall& c);
void agent_forget_account_token(CommandCall& c);
void oauth_sign_in_cancel(CommandCall& c);

// Editor files
void open_folder(CommandCall& c);
// Unlike the other file commands, it answers "UnsupportedFileType" for whatever reason the read
// gave no text.
void get_file_content(CommandCall& c);
void read_file_base64(CommandCall& c);
void write_file(CommandCall& c);
void remove_file(CommandCall& c);
void remove_folder(CommandCall& c);

// Workspaces
void workspace_set_profile(CommandCall& c);
void workspace_delete_profile(CommandCall& c);
void workspace_list(CommandCall& c);
void workspace_open(CommandCall& c);
// Takes no arguments from the page; the folder comes from a picker dialog.
void workspace_link_folder(CommandCall& c);
void workspace_locate(CommandCall& c);
void workspace_rename(CommandCall& c);
// Needs both "id" and the "deleteFiles" flag, and answers null on success.
void workspace_remove(CommandCall& c);
void workspace_repo_summary(CommandCall& c);

// SSH keys
void generate_ssh_key(CommandCall& c);

}  // namespace app::commands
