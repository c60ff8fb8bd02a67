// The product service as Git sees it: its web domain (a build setting), the origins
// whose remotes may receive the service's Git token (a run-time setting), and the
// no-reply address of the fallback identity.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace git {

// The service's host name, e.g. "vorel.dev"; it names the service in Git texts.
std::string_view web_domain();
// "https://<web domain>" (Production) and the fixed Dev origin.
std::string production_origin();
inline constexpr std::string_view kDevOrigin = "http://127.0.0.1:3000";

// The origins that receive the token: VOREL_GIT_SERVICE_ORIGINS (separated by
// white space or commas) when set, else the Production and Dev origins.
std::vector<std::string> service_origins();

// True when `url` begins with one of the service origins followed by "/"; scheme
// and host compare without regard to letter case.
bool is_service_remote(std::string_view url);

// "<domain> rejected the git token": the refusal of a second credential request.
std::string token_rejected_text();
// The sign-in text for a refused token, else `text` unchanged.
std::string explain_token_rejection(std::string_view text);

}  // namespace git
