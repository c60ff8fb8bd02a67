/*
 * Answers a client's request to sign in to Velt. A stored key that the service still accepts
 * settles it without a browser; otherwise a browser sign-in is begun, its callback wait started
 * and its page shown, in that order. The completion passed along stores the grant and gives back a
 * label for the log. An empty result means success, and both failure messages point to the
 * terminal setup.
 */
#include "ax_acp/llm/settings.h"
#include "log/log.h"
#include "vorel_agent/common/exchange.h"
#include "vorel_agent/common/settings.h"
#include "vorel_agent/common/sign_in_flow.h"
#include "vorel_agent/velt/browser_auth.h"
#include "vorel_agent/velt/profile.h"

namespace vorel_agent::velt {

namespace {

constexpr const char* kSignInTarget = "velt_code_agent::auth";

// -32603 is JSON-RPC's code for an internal error.
ax_acp::RpcError sign_in_error(std::string message) { return {-32603, std::move(message), std::nullopt}; }

}  // namespace

asio::awaitable<std::optional<ax_acp::RpcError>> VeltSignIn::authenticate(ax_acp::SignInContext ctx) const {
    const auto info = ax_acp::velt_agent_info();
    const auto cfg = ax_acp::load_provider_config(info);
    if (cfg.api_key) {
        auto status = co_await bearer_status(cfg.base_url + "/models", *cfg.api_key, stored_check_timeout());
        // Any 2xx reply proves the key. Another status, such as 401, leads on to the browser
        // sign-in, and so does a check that got no reply, which is also logged.
        if (status && *status >= 200 && *status <= 299) {
            vlog::info(kSignInTarget, "authenticate: the stored key is still valid");
            co_return std::nullopt;
        }
        if (!status) vlog::warn(kSignInTarget, "authenticate: could not verify the stored key ({})", status.error());
    }
    auto begun = begin_browser_sign_in();
    if (!begun) {
        co_return sign_in_error(begun.error() + ". Run `" + info.name + " --setup` in a terminal to paste a key instead.");
    }
    auto sign_in = std::make_shared<BrowserSignIn>(std::move(*begun));
    // Started before the page is shown, so that even a quick redirect finds the wait running.
    auto wait = start_wait(*sign_in);
    auto grant = std::make_shared<std::optional<Grant>>();
    // The captures are shared pointers because complete_sign_in holds a reference to the sign-in
    // across its awaits, and the closure is moved into another coroutine.
    CompleteSignIn complete = [sign_in, wait, grant]() -> asio::awaitable<util::Expected<std::string, std::string>> {
        auto g = co_await complete_sign_in(*sign_in, wait);
        if (!g) co_return util::unexpected(std::move(g).error());
        *grant = std::move(*g);
        co_return describe_grant(**grant);
    };
    const SignInRoute route{kSignInTarget, sign_in->sign_in_url,
                            "Sign in to Velt Inference in your browser and pick an app for Velt Code."};
    auto outcome = co_await show_page_and_complete(ctx, route, wait, std::move(complete));
    if (!outcome) {
        co_return sign_in_error("Sign-in did not complete (" + outcome.error() + "). Try again, or run `" + info.name +
                                " --setup` in a terminal to paste a key.");
    }
    vlog::info(kSignInTarget, "authenticate: connected {}", *outcome);
    co_return std::nullopt;
}

}  // namespace vorel_agent::velt
