/*
 * Reads, writes and removes the access token in the account store, opening the store by name on
 * each call. The two changing functions edit the store's contents and then call save, since the
 * edit and the save are separate steps. A store that cannot be opened ends the call early with a
 * log entry.
 */
#include "app/account_store.h"

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "log/log.h"

namespace app {

std::optional<std::string> read_token(framework::App& app) {
    auto store = app.store(kAccountStore);
    if (!store) {
        vlog::error("vorel_lib::store::read_token", "Error opening account store: {}", store.error());
        return std::nullopt;
    }
    auto v = (*store)->get("access_token");
    // A missing token and a value that is not a string both read as no token, which the caller
    // cannot tell from a store that failed to open.
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

void store_token(framework::App& app, const std::string& token) {
    constexpr const char* kTarget = "vorel_lib::store::store_token";
    auto store = app.store(kAccountStore);
    if (!store) {
        vlog::error(kTarget, "Error storing access token.");
        return;
    }
    (*store)->set("access_token", token);
    if (auto r = (*store)->save(); !r) vlog::error(kTarget, "Error saving account store: {}", r.error());
    vlog::debug(kTarget, "Access token is stored.");
}

void remove_token(framework::App& app) {
    constexpr const char* kTarget = "vorel_lib::store::remove_token";
    auto store = app.store(kAccountStore);
    if (!store) {
        vlog::error(kTarget, "Error removing access token.");
        return;
    }
    (*store)->remove("access_token");
    if (auto r = (*store)->save(); !r) vlog::error(kTarget, "Error saving account store: {}", r.error());
    vlog::debug(kTarget, "Access token is removed.");
}

}  // namespace app
