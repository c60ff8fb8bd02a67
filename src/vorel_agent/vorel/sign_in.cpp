/*
 * Signs the user in, preferring the stored token over a new browser round. The token is tried
 * against the service first; when there is none, or the check does not succeed, a browser sign-in
 * is prepared, its wait started, the page shown and the code exchanged. An empty result means
 * success, and an error carries text for the user.
 */
#include "log/log.h"
#include "vorel_agent/common/exchange.h"
#include "vorel_agent/common/settings.h"
#include "vorel_agent/common/sign_in_flow.h"
#include "vorel_agent/vorel/browser_auth.h"
#include "vorel_agent/vorel/credentials.h"
#include "vorel_agent/vorel/profile.h"

namespace vorel_agent::vorel {

namespace {

constexpr const char* kTarget = "vorel_agent::auth";

ax_acp::RpcError sign_in_error(std::string message) { return {-32603, std::move(message), std::nullopt}; }

// VOREL_API_URL when set and not blank, else the product origin.
std::string check_origin() {
    if (auto v = env_non_blank("VOREL_API_URL")) return strip_trailing_slashes(*v);
    return strip_trailing_slashes(product_origin());
}

}  // namespace

asio::awaitable<std::optional<ax_acp::RpcError>> VorelSignIn::authenticate(ax_acp::SignInContext ctx) const {
    if (auto creds = load_credentials()) {
        auto status = co_await bearer_status(check_origin() + "/api/v1/user", creds->access_token, stored_check_timeout());
        // Any 2xx answer keeps the session. Another status, such as 401, goes on to the browser
        // without a warning; a check that got no status is logged first.
        if (status && *status >= 200 && *status <= 299) {
            vlog::info(kTarget, "authenticate: the stored session is still valid");
            co_return std::nullopt;
        }
        if (!status) vlog::warn(kTarget, "authenticate: could not verify the stored session ({})", status.error());
    }
    // Shared because the completion step takes the sign-in by reference and runs later, so the
    // object must live until then.
    auto sign_in = std::make_shared<BrowserSignIn>(begin_browser_sign_in());
    if (!sign_in->listener) {
        co_return sign_in_error("Could not open a local port to receive the sign-in. Run `vorel login` in a terminal instead.");
    }
    // Started before the page is shown, so the wait already exists when the browser calls back.
    auto wait = start_wait(*sign_in);
    const SignInRoute route{kTarget, sign_in->sign_in_url,
                            "Sign in to Vorel Code in your browser to use Vorel Code Cloud."};
    CompleteSignIn complete = [sign_in, wait]() { return complete_sign_in(*sign_in, wait); };
    auto outcome = co_await show_page_and_complete(ctx, route, wait, std::move(complete));
    if (!outcome) {
        co_return sign_in_error("Sign-in did not complete (" + outcome.error() +
                                "). Try again, or create an account at " + product_origin() + ".");
    }
    vlog::info(kTarget, "authenticate: signed in as {}", *outcome);
    co_return std::nullopt;
}

}  // namespace vorel_agent::vorel
