// Where the application keeps its SSH key pair: `.ssh/id_ed25519` and
// `.ssh/id_ed25519.pub` in the application-data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ssh {

std::filesystem::path key_folder(const std::filesystem::path& app_data_dir);
std::filesystem::path private_key_path(const std::filesystem::path& app_data_dir);
// The private key's path with ".pub" appended.
std::filesystem::path public_key_path(const std::filesystem::path& private_key);

// The public key file's text as it is (not trimmed); none when it is missing,
// unreadable or not valid UTF-8.
std::optional<std::string> read_ssh_public_key(const std::filesystem::path& app_data_dir);

}  // namespace ssh
