// Keeps the private key file readable and writable by its owner alone.
#pragma once

#include <filesystem>
#include <optional>

#include "command/command_error.h"

namespace ssh {

// Sets the file's mode to 0600 (owner read and write; never group or world bits).
// Fails with SshError "Failed to get private key metadata: …" when the file cannot be
// examined, "Failed to set private key permissions: …" when its mode cannot be set.
// Answers nothing on success.
std::optional<command::CommandError> set_private_key_permissions(const std::filesystem::path& path);

}  // namespace ssh
