// The Velt sign-in at rest: the provider, key and model lines of the Velt agent's
// `env` file, and `session.json`, the record of who signed in (never read back).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/expected.h"

namespace vorel_agent::velt {

struct Named {
    std::string id;
    std::string name;
};

struct Grant {
    std::string key;
    std::string user_token;
    std::optional<std::string> email;
    std::optional<Named> org;
    std::optional<Named> app;
    std::vector<std::string> cloud_models;
};

// A grant from the service's reply (an object, or an array of the six values);
// the error is the decoder's text ("missing field `key`", ...).
util::Expected<Grant, std::string> grant_from_json(const nlohmann::ordered_json& j);

// "velt-kkk" when the list is empty or holds it, else the list's first entry.
std::string grant_model(const Grant& grant);
// The pretty-printed `session.json` text.
std::string session_json_text(const Grant& grant);

util::Expected<void, std::string> save_grant(const Grant& grant);
util::Expected<void, std::string> clear_grant();
// "<e-mail or 'an Velt account'>[ (app <name>)]".
std::string describe_grant(const Grant& grant);

// The env text less every line that sets one of `keys` (after leading blanks and an
// optional "export "), lines joined with "\n" and ended with one when not empty.
std::string remove_env_keys(std::string_view text, const std::vector<std::string>& keys);

}  // namespace vorel_agent::velt
