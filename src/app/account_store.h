// The account store ".account.dat": the service's access token under "access_token".
// None of these fails towards its caller; problems are logged.
#pragma once

#include <optional>
#include <string>

namespace framework { class App; }

namespace app {

inline constexpr const char* kAccountStore = ".account.dat";

std::optional<std::string> read_token(framework::App& app);
void store_token(framework::App& app, const std::string& token);
void remove_token(framework::App& app);

}  // namespace app
