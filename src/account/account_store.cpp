/*
 * Keeps one access token in a named store. Each function opens the store by name when called, so
 * nothing is cached here between calls, and the two that change it save before they return. A
 * store that does not open ends the call early with a log line.
 */
#include "account/account_store.h"

#include <nlohmann/json.hpp>

#include "log/log.h"

namespace account {

std::optional<std::string> read_token(command::Services& app) {
    auto store = app.open_store(kAccountStore);
    if (!store) {
        vlog::error("vorel_lib::store::read_token", "Error opening account store: {}", store.error());
        return std::nullopt;
    }
    auto v = (*store)->get("access_token");
    // A missing key and a value that is not a string, such as null, both read as no token, without
    // a log line.
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

void store_token(command::Services& app, const std::string& token) {
    constexpr const char* kTarget = "vorel_lib::store::store_token";
    auto store = app.open_store(kAccountStore);
    if (!store) {
        vlog::error(kTarget, "Error storing access token.");
        return;
    }
    (*store)->set("access_token", token);
    if (auto r = (*store)->save(); !r) vlog::error(kTarget, "Error saving account store: {}", r.error());
    vlog::debug(kTarget, "Access token is stored.");
}

void remove_token(command::Services& app) {
    constexpr const char* kTarget = "vorel_lib::store::remove_token";
    auto store = app.open_store(kAccountStore);
    if (!store) {
        vlog::error(kTarget, "Error removing access token.");
        return;
    }
    (*store)->remove("access_token");
    if (auto r = (*store)->save(); !r) vlog::error(kTarget, "Error saving account store: {}", r.error());
    vlog::debug(kTarget, "Access token is removed.");
}

}  // namespace account
