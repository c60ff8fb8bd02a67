// A clone of any address the user types, made by the `git` program (argv only, the
// address after "--", no terminal prompts, ssh in batch mode) so that the user's own
// Git configuration and credentials apply. Three steps keep their failure texts:
// "Failed to prepare fetch: ", "Failed to fetch and checkout: ", "Failed to checkout: ".
// A failed fetch or checkout removes the target folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "util/expected.h"

namespace git {

// The address's name for a workspace entry: the last "/" or ":" segment with
// trailing "/" and ".git" removed; empty when nothing is left.
std::string repo_name_from_url(std::string_view address);

// `text` with the password of every "scheme://user:password@" replaced by "***".
std::string mask_passwords(std::string_view text);

asio::awaitable<util::Expected<void, std::string>> clone_url(std::string address, std::filesystem::path folder);

}  // namespace git
