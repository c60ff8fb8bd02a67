// Generating the application's Ed25519 key pair: a new key replaces both files whole,
// the private key owner-only in an owner-only folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "command/command_error.h"
#include "ssh/ssh_key_info.h"
#include "util/expected.h"

namespace ssh {

struct KeyRequest {
    std::filesystem::path private_key_path;
    std::string comment;  // goes into the public key line only
};

// Makes a key, creates the private key's folder (0700) with its parents, writes the
// private key (0600) and the public key line (".pub" beside it), and answers where
// they are. A failure before the first write leaves any previous pair untouched; a
// failed public key write puts the previous private key back. Every failure is SshError.
util::Expected<SshKeyInfo, command::CommandError> generate_key_pair(const KeyRequest& request);

// The whole command once the application-data folder is known: the key goes to
// `.ssh/id_ed25519` there with the comment "e<comment_number>@<domain>".
util::Expected<SshKeyInfo, command::CommandError> generate_ssh_key(const std::filesystem::path& app_data_dir,
                                                                 std::string_view comment_number);

}  // namespace ssh
