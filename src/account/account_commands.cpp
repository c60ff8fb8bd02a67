/*
 * Binds command names to the functions that carry them out. Small structs receive the arguments
 * through member pointers, and a captureless lambda hands the fields on to the function. Handlers
 * that use the application's services list the app handle; the others take the services parameter
 * and ignore it. The quoted argument names are what callers send, so renaming a struct field is a
 * local change while renaming a quoted name is not.
 */
#include "account/account_commands.h"

#include "account/cloud_commands.h"
#include "account/oauth_sign_in.h"
#include "account/product_commands.h"
#include "command/table.h"

namespace account {

namespace {

using command::arg;
using command::Environment;

// Shared by login and signup. The handler owns its copy, so it can move both strings into the
// call.
struct EmailPassword {
    Environment env{};
    std::string username, password;
};
struct EnvToken {
    Environment env{};
    std::string access_token;
};
struct EnvEmail {
    Environment env{};
    std::string email;
};
struct ResetArgs {
    Environment env{};
    std::string token, password;
};
struct ProviderArgs {
    Environment env{};
    command::OauthProvider provider{};
};
struct RedirectUriArgs {
    std::string redirect_uri;
};
// The whole record arrives under the one key "oauthRedirect", in the same type that start_server's
// listener writes out as JSON.
struct RedirectArgs {
    command::OauthRedirect redirect;
};
struct TokenArgs {
    std::string access_token;
};
struct EnvArgs {
    Environment env{};
};
// `plan` is the only field in these records that may be empty, and start_billing_checkout is
// handed the empty optional as it is.
struct PlanArgs {
    Environment env{};
    std::optional<std::string> plan;
};

}  // namespace

void add_account_commands(command::Table& t) {
    const auto app = command::app_handle();
    // `auto` with "= {...}" deduces a std::initializer_list, so arg() has to yield one type
    // whatever the member's type is. The array behind it lives as long as this local, which covers
    // the registrations below.
    const auto credentials = {arg("env", &EmailPassword::env), arg("username", &EmailPassword::username),
                              arg("password", &EmailPassword::password)};
    const auto env_token = {arg("env", &EnvToken::env), arg("accessToken", &EnvToken::access_token)};
    const auto env_email = {arg("env", &EnvEmail::env), arg("email", &EnvEmail::email)};

    t.task("login", {app}, credentials, [](command::Services& s, EmailPassword a) {
        return login(s, a.env, std::move(a.username), std::move(a.password));
    });
    t.task("signup", {}, credentials,
           [](command::Services&, EmailPassword a) { return signup(a.env, std::move(a.username), std::move(a.password)); });
    t.task("me", {}, env_token, [](command::Services&, EnvToken a) { return me(a.env, std::move(a.access_token)); });
    t.task("logout", {app}, env_token,
           [](command::Services& s, EnvToken a) { return logout(s, a.env, std::move(a.access_token)); });
    t.task("remove_account", {}, env_token,
           [](command::Services&, EnvToken a) { return remove_account(a.env, std::move(a.access_token)); });
    t.task("resend_email_verification", {}, env_email,
           [](command::Services&, EnvEmail a) { return resend_email_verification(a.env, std::move(a.email)); });
    t.task("check_email_oauth", {}, env_email,
           [](command::Services&, EnvEmail a) { return check_email_oauth(a.env, std::move(a.email)); });
    t.task("resend_reset_password_instruction", {}, env_email,
           [](command::Services&, EnvEmail a) { return resend_reset_password_instruction(a.env, std::move(a.email)); });
    t.task("reset_password", {},
           {arg("env", &ResetArgs::env), arg("token", &ResetArgs::token), arg("password", &ResetArgs::password)},
           [](command::Services&, ResetArgs a) { return reset_password(a.env, std::move(a.token), std::move(a.password)); });
    t.task("oauth_sign_in", {app}, {arg("env", &ProviderArgs::env), arg("provider", &ProviderArgs::provider)},
           [](command::Services& s, ProviderArgs a) { return oauth_sign_in(s, a.env, a.provider); });
    // Ends a waiting sign-in; with nothing pending it answers null all the same.
    t.sync("oauth_sign_in_cancel", {app}, [](command::Services& s) {
        // The state is found by its type and comes back untyped, so the typeid and the cast must
        // name the same type. `slot` holds the state until the cancel call has returned.
        if (auto slot = s.find_state(typeid(OauthPending))) cancel_oauth_sign_in(*static_cast<OauthPending*>(slot.get()));
        return nullptr;
    });
    // Unlike the coroutine handlers, this one and get_consent_url return their result directly,
    // though they are registered the same way.
    t.task("start_server", {app}, [](command::Services& s) { return start_server(s); });
    t.task("get_consent_url", {}, {arg("redirectUri", &RedirectUriArgs::redirect_uri)},
           [](command::Services&, RedirectUriArgs a) { return get_consent_url(a.redirect_uri); });
    t.task("get_token", {}, {arg("oauthRedirect", &RedirectArgs::redirect)},
           [](command::Services&, RedirectArgs a) { return get_token(std::move(a.redirect)); });
    t.task("get_profile", {}, {arg("accessToken", &TokenArgs::access_token)},
           [](command::Services&, TokenArgs a) { return get_profile(std::move(a.access_token)); });
    t.task("billing_status", {app}, {arg("env", &EnvArgs::env)},
           [](command::Services& s, EnvArgs a) { return billing_status(s, a.env); });
    t.task("start_billing_checkout", {app}, {arg("env", &PlanArgs::env), arg("plan", &PlanArgs::plan)},
           [](command::Services& s, PlanArgs a) { return start_billing_checkout(s, a.env, std::move(a.plan)); });
}

}  // namespace account
