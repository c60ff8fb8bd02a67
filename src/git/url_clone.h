// A clone of an address the user types, made by the `git` program so that the user's
// own Git configuration and credentials apply: argv only, the address after "--", no
// terminal prompts, ssh in batch mode, and only the four network protocols of
// clone_address.h allowed (redirects and submodules included). At most a setting's
// number of clones run at once (clone_slots.h); a fetch that receives nothing for the
// network stall limit is ended with its process group. Three steps keep their failure
// texts: "Failed to prepare fetch: ", "Failed to fetch and checkout: ", "Failed to
// checkout: ". A failed fetch or checkout removes the target folder. An empty remote
// gives an empty working tree on the remote's default branch, else on the initial
// branch of new repositories.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "util/expected.h"

namespace git {

// The failure a clone of `address` answers before anything runs ("Failed to prepare
// fetch: " and why, logged at error level); none when the address has an accepted form.
std::optional<std::string> refuse_clone_address(std::string_view address);

// `folder` exists and is empty (the caller's reservation).
asio::awaitable<util::Expected<void, std::string>> clone_url(std::string address, std::filesystem::path folder);

}  // namespace git
