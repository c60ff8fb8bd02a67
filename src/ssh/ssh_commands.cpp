#include "ssh/ssh_commands.h"

#include <nlohmann/json.hpp>

#include "command/app_dirs.h"
#include "command/table.h"
#include "log/log.h"
#include "ssh/generate_ssh_key.h"
#include "ssh/key_comment.h"

namespace ssh {

namespace {
struct GenerateArgs {
    std::optional<std::string> id;
};
}  // namespace

void add_ssh_commands(command::Table& t) {
    t.task("generate_ssh_key", {command::app_handle()}, {command::arg("id", &GenerateArgs::id)},
           [](command::Services& s, GenerateArgs a) -> util::Expected<SshKeyInfo, command::CommandError> {
               vlog::debug("vorel_lib::ssh::command_generate_ssh_key", "Generating SSH key");
               auto dir = command::git_app_data_dir(s);
               if (!dir) return util::unexpected(dir.error());
               // Without an id the number comes from a fresh random identifier.
               return generate_ssh_key(*dir, key_comment_number(a.id.value_or("")));
           })
        .throws_as(command::CommandError::ssh);
}

}  // namespace ssh
