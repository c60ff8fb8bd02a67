// The account store ".account.dat": the service's access token under "access_token".
// None of these fails towards its caller; problems are logged.
#pragma once

#include <optional>
#include <string>

#include "command/services.h"

namespace account {

inline constexpr const char* kAccountStore = ".account.dat";

std::optional<std::string> read_token(command::Services& app);
void store_token(command::Services& app, const std::string& token);
void remove_token(command::Services& app);

}  // namespace account
