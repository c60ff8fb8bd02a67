/*
 * Turns account and billing actions into requests to the product service and encodes the replies
 * as JSON text. A command builds a client, with or without a token, sends its request and passes a
 * failure on in the form its caller expects: an error record for the account commands, plain text
 * for the billing ones. The token store links them: login fills it, logout clears it and the
 * billing commands read it, while the other commands that need a token get it as an argument.
 */
#include "account/product_commands.h"

#include "account/account_store.h"
#include "account/text.h"
#include "log/log.h"
#include "service/account_records.h"
#include "service/hosted_records.h"
#include "service/settings.h"
#include "util/json_encode.h"

namespace account {

namespace {

using service::ApiError;
using service::ErrorCode;
using service::ErrorResponse;

// A compact JSON object of text members, in the order given.
std::string text_object(std::initializer_list<std::pair<const char*, std::string_view>> members) {
    // The views are read before the function returns, so callers may pass strings that live only
    // as long as the call.
    util::jenc::Writer w;
    w.begin_object();
    for (const auto& [k, v] : members) {
        w.key(k);
        w.string(v);
    }
    w.end_object();
    return w.take();
}

// Sends a request with a reply record and reads it: the reply steps.
template <class T>
command::Task<service::ApiResult<T>> fetch(const service::ApiClient& client, http::Request request) {
    // `client` is a reference held across the suspension. That works because callers await the
    // task at once and keep the client in their own frame.
    auto reply = co_await service::send_request(client, std::move(request));
    // A transport or service failure ends here; otherwise the result of reading the record, which
    // can fail too, is returned as it is.
    if (!reply) co_return util::unexpected(std::move(reply).error());
    co_return service::read_json<T>(*reply);
}

}  // namespace

command::Task<Answer> login(command::Services& s, service::Environment env, std::string username, std::string password) {
    constexpr const char* kTarget = "vorel_lib::account::command_login";
    vlog::debug(kTarget, "Signing in via {}.", service::service_host());
    // No token goes with this request, since signing in is what yields one.
    auto client = service::api_client(env, std::nullopt);
    std::string email = normalise_email(username);
    auto request = service::build_request(client, http::Method::Post, "auth/sign_in");
    service::set_json_body(request, text_object({{"email", email}, {"password", password}}));
    auto status = co_await fetch<service::AccountStatus>(client, std::move(request));
    if (!status) co_return util::unexpected(service::to_error_response(status.error()));
    // All three kinds can be successful answers that the caller receives as JSON, but only Ready
    // carries a token to store.
    switch (status->kind) {
        case service::AccountStatus::Kind::NotFound: break;
        case service::AccountStatus::Kind::Ready: store_token(s, status->access_token); break;
        case service::AccountStatus::Kind::Incomplete:
            // Accepts 1000 to 1007, both included. A status of 1008 is reported as a parse error
            // instead of reaching the caller as a state it can't interpret. A new status needs
            // this range widened.
            if (status->status < 1000 || status->status > 1007) {
                vlog::error(kTarget, "{} sent an unknown incomplete status: {}", service::service_host(), status->status);
                co_return util::unexpected(ErrorResponse{ErrorCode::ParseError, service::fmt_error_code(ErrorCode::ParseError)});
            }
            break;
    }
    vlog::debug(kTarget, "Logged in successfully.");
    co_return command::JsonText{util::jenc::to_text(*status)};
}

command::Task<Answer> signup(service::Environment env, std::string username, std::string password) {
    constexpr const char* kTarget = "vorel_lib::account::command_signup";
    vlog::debug(kTarget, "Signing up via {}.", service::service_host());
    std::string body = text_object({{"email", username}, {"password", password}});
    // Like login, this works without a token. Nothing is stored afterwards, so signing up doesn't
    // sign the user in here.
    auto client = service::api_client(env, std::nullopt);
    auto request = service::build_request(client, http::Method::Post, "auth/sign_up");
    service::set_json_body(request, std::move(body));
    auto result = co_await fetch<service::SignupResult>(client, std::move(request));
    if (!result) co_return util::unexpected(service::to_error_response(result.error()));
    vlog::debug(kTarget, "Signed up successfully.");
    co_return command::JsonText{util::jenc::to_text(*result)};
}

command::Task<Answer> me(service::Environment env, std::string access_token) {
    vlog::debug("vorel_lib::account::command_me", "Getting current profile via {}.", service::service_host());
    // The token is the caller's, not the stored one, so a token can be tried without touching the
    // store.
    auto client = service::api_client(env, std::move(access_token));
    auto request = service::build_request(client, http::Method::Get, "me");
    auto user = co_await fetch<service::User>(client, std::move(request));
    if (!user) co_return util::unexpected(service::to_error_response(user.error()));
    co_return command::JsonText{util::jenc::to_text(*user)};
}

command::Task<std::nullptr_t> logout(command::Services& s, service::Environment env, std::string access_token) {
    constexpr const char* kTarget = "vorel_lib::account::command_logout";
    vlog::debug(kTarget, "Logging out current account via {}.", service::service_host());
    auto client = service::api_client(env, std::move(access_token));
    auto sent = co_await service::send_without_reply(client, "auth/sign_out");
    // A failed request is only logged. The token is removed in either case, so the user is signed
    // out locally even when the service can't be reached, and the return type has no room for an
    // error.
    if (!sent) vlog::error(kTarget, "Logout request failed: {}", sent.error().display());
    remove_token(s);
    co_return nullptr;
}

command::Task<NullAnswer> remove_account(service::Environment env, std::string access_token) {
    constexpr const char* kTarget = "vorel_lib::account::command_remove_account";
    vlog::debug(kTarget, "Removing account via {}.", service::service_host());
    auto client = service::api_client(env, std::move(access_token));
    auto sent = co_await service::send_without_reply(client, "me");
    // Unlike in logout, a failure is returned to the caller, who must not take the account as
    // removed.
    if (!sent) co_return util::unexpected(service::to_error_response(sent.error()));
    vlog::debug(kTarget, "Removed successfully.");
    co_return nullptr;
}

command::Task<NullAnswer> resend_email_verification(service::Environment env, std::string email) {
    constexpr const char* kTarget = "vorel_lib::account::command_resend_confirmation_email";
    vlog::debug(kTarget, "Resending email verification via {}.", service::service_host());
    auto client = service::api_client(env, std::nullopt);
    // Uses the same normalisation as login, so both commands send the same address for the same
    // input.
    std::string normalised = normalise_email(email);
    auto request = service::build_request(client, http::Method::Post, "auth/confirmation/resend");
    service::set_json_body(request, text_object({{"email", normalised}}));
    // The reply's body is not read; it is enough that the request succeeded.
    auto sent = co_await service::execute_request(client, std::move(request));
    if (!sent) co_return util::unexpected(service::to_error_response(sent.error()));
    vlog::debug(kTarget, "Resent email verification successfully.");
    co_return nullptr;
}

command::Task<TextAnswer> billing_status(command::Services& s, service::Environment env) {
    auto token = read_token(s);
    // Without a stored token the command answers at once and sends no request.
    if (!token) co_return util::unexpected(std::string("Sign in to view billing."));
    auto client = service::api_client(env, std::move(token));
    auto request = service::build_request(client, http::Method::Get, "billing");
    auto billing = co_await fetch<service::Billing>(client, std::move(request));
    if (!billing) co_return util::unexpected("Billing is unavailable: " + service::api_error_text(billing.error()));
    co_return command::JsonText{util::jenc::to_text(*billing)};
}

command::Task<util::Expected<std::nullptr_t, std::string>> start_billing_checkout(command::Services& s,
                                                                                  service::Environment env,
                                                                                  std::optional<std::string> plan) {
    auto token = read_token(s);
    if (!token) co_return util::unexpected(std::string("Sign in to upgrade."));
    // A missing plan means "pro". The check runs before the request and compares exactly, so "Pro"
    // or an empty text is refused as unknown.
    std::string chosen = plan.value_or("pro");
    if (chosen != "pro" && chosen != "team") co_return util::unexpected("Unknown plan '" + chosen + "'.");
    // Only the URL outlives the block: the client with its token, the request and the reply are
    // destroyed before the browser is opened.
    std::string url;
    {
        auto client = service::api_client(env, std::move(token));
        auto request = service::build_request(client, http::Method::Post, "billing/checkout");
        service::set_json_body(request, text_object({{"plan", chosen}}));
        auto checkout = co_await fetch<service::BillingUrl>(client, std::move(request));
        if (!checkout) co_return util::unexpected("Could not start checkout: " + service::api_error_text(checkout.error()));
        url = std::move(checkout->url);
    }
    auto failed = co_await command::open_url(s, url);
    // `failed` holds a text only when opening went wrong. Success means that the browser was
    // opened, not that anything was paid.
    if (failed) co_return util::unexpected("Could not open the browser: " + *failed);
    co_return nullptr;
}

}  // namespace account
