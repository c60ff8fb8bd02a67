// The Vorel sign-in at rest: `credentials.toml` in the provider's folder, holding the
// service's access token and the account's e-mail. Nothing is cached; every reader
// reads the file again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "util/expected.h"

namespace vorel_agent::vorel {

struct Credentials {
    std::string access_token;
    std::optional<std::string> email;
};

// Fixes the folder for the rest of the process; later calls keep the first and warn.
void set_credentials_dir(std::filesystem::path dir);
// The fixed folder, else VOREL_CONFIG_DIR (even empty), else $HOME/.config/vorel.
std::optional<std::filesystem::path> credentials_dir();

// None for a missing, unreadable or malformed file, or a blank token.
std::optional<Credentials> load_credentials();
std::optional<std::string> stored_access_token();
util::Expected<void, std::string> save_credentials(const Credentials& creds);
// True only when a file existed and was deleted.
bool clear_credentials();

// The TOML text of a record and its strict reading (exposed for tests). A TOML string
// holds UTF-8 text only: a value that is not would be written changed, so it fails.
util::Expected<std::string, std::string> credentials_toml(const Credentials& creds);
std::optional<Credentials> parse_credentials(std::string_view text);

}  // namespace vorel_agent::vorel
