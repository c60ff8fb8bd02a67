/*
 * Signs the user in to Vorel Code with OAuth's authorization-code flow and PKCE.
 * begin_browser_sign_in prepares the page's address, with a loopback redirect when a port can be
 * bound and with a code to paste when not. For the loopback case, start_wait and complete_sign_in
 * receive the code, exchange it for an access token, look up the e-mail and save the credentials
 * before the tab is answered. The verifier and redirect address are fixed when the sign-in is
 * prepared and sent again in the exchange, so the same BrowserSignIn must be used throughout.
 */
#include "vorel_agent/vorel/browser_auth.h"

#include "http/client.h"
#include "log/log.h"
#include "util/utf8.h"
#include "vorel_agent/common/exchange.h"
#include "vorel_agent/common/settings.h"
#include "vorel_agent/vorel/credentials.h"

namespace vorel_agent::vorel {

namespace {

// Sent with both the authorization page and the token request; OAuth ties a code to the client it
// was issued to, so the two must agree.
constexpr const char* kClientId = "vorel-code-cli";
constexpr const char* kScope = "user:read code:agent";
constexpr const char* kBrowserAuthTarget = "vorel_agent::browser_auth";

CallbackRules rules() { return {"Vorel Code", kBrowserAuthTarget, vorel_icon_base64(), false, false}; }

}  // namespace

const char* vorel_icon_base64() {
    return "iVBORw0KGgoAAAANSUhEUgAAAEAAAABACAYAAACqaXHeAAABI0lEQVR42u2bMRICMQwD9UC+wv/Lo6PihuTubEu2MkMFg6NdlTGwed6v42D/IOoohA+BoBT8cRDK4W9D6BD+MoRO4bchdAy/DKFz+L8QJoQ/hTAp/E8IowFMDP+FMDm8ARhAAYCVYwBdAewcA+gG4MoxgC4A7pz2AFa+lwawYriyBai2v/s7KQA7ZqtaAAb7lS0Ag/3KFoDFflULwGK/qgVgsl/RAjDZr2gB2OxntwBs9rNbAEb7mS0Ao/3MFoDVflYLwGo/qwVgtp/x/2C2nzED7Paj54DdfvQsKNiPnAcF+5EzoWI/ai5U7EfNhpL9iPlQsh9xB6jZf/oeULP/9F38RsgApgMY/1LUb4UNwPsC3hjxzpC3xrw36M1R7w4P3R7/AKfudgCdQSwmAAAAAElFTkSuQmCC";
}

// Callers append paths that begin with "/", so trailing slashes are removed from either source to
// avoid doubled ones.
std::string api_url() {
    if (auto v = env_text("VOREL_API_URL")) return strip_trailing_slashes(*v);
    return strip_trailing_slashes(product_origin());
}

// Serves both flows: a null listener marks a sign-in whose code the user pastes. Each call makes a
// fresh verifier and state, so a code obtained through one prepared sign-in cannot be exchanged
// with the verifier of another.
BrowserSignIn prepare_sign_in(std::string redirect_uri, std::shared_ptr<CallbackListener> listener) {
    BrowserSignIn s;
    s.verifier = random_token();
    s.state = random_token();
    const std::string challenge = pkce_challenge(s.verifier);
    s.sign_in_url = api_url() + "/oauth/authorize?response_type=code&client_id=" + percent_encode(kClientId) +
                    "&redirect_uri=" + percent_encode(redirect_uri) + "&scope=" + percent_encode(kScope) +
                    "&state=" + percent_encode(s.state) + "&code_challenge=" + percent_encode(challenge) +
                    "&code_challenge_method=S256";
    // Moved only after the page's address has been built from it.
    s.redirect_uri = std::move(redirect_uri);
    s.listener = std::move(listener);
    return s;
}

BrowserSignIn begin_browser_sign_in() {
    auto bound = bind_callback_listener();
    if (!bound) {
        vlog::warn(kBrowserAuthTarget, "no loopback port for browser sign-in ({}); using the paste flow", bound.error());
        // This URN is OAuth's out-of-band redirect: the service shows the code to the user instead
        // of sending the browser back.
        return prepare_sign_in("urn:ietf:wg:oauth:2.0:oob", nullptr);
    }
    // Read into its own variable because the next call also moves the listener, and the order in
    // which arguments are evaluated is not fixed.
    const auto port = listener_port(**bound);
    return prepare_sign_in("http://127.0.0.1:" + std::to_string(port) + "/callback", std::move(*bound));
}

std::shared_ptr<PendingCallback> start_wait(const BrowserSignIn& sign_in) {
    return start_callback_wait(sign_in.listener, sign_in.state, sign_in_wait(), rules());
}

namespace {

// The exchange and the lookup; the failure text, or the access token and e-mail.
asio::awaitable<util::Expected<Credentials, std::string>> exchange_code(const BrowserSignIn& s, const std::string& code) {
    http::Client client;
    http::Request req;
    req.method = http::Method::Post;
    req.url = api_url() + "/oauth/token";
    req.headers.add("Content-Type", "application/x-www-form-urlencoded");
    // The values are encoded because a raw "&", "=" or "+" would be read as form syntax. The
    // redirect address must equal the one in the authorization request, the out-of-band value
    // included.
    req.body = "grant_type=authorization_code&client_id=" + percent_encode(kClientId) +
               "&redirect_uri=" + percent_encode(s.redirect_uri) + "&code=" + percent_encode(code) +
               "&code_verifier=" + percent_encode(s.verifier);
    req.timeout = vorel_exchange_timeout();
    auto res = co_await client.send(std::move(req));
    if (!res) co_return util::unexpected("could not reach Vorel Code Cloud: " + res.error().text());
    auto body = body_json(res->body);
    // A body that cannot be parsed ends the exchange whatever its status, since the token and a
    // refusal's reason are both read from the JSON.
    if (!body) co_return util::unexpected("unexpected response from Vorel Code Cloud: " + body.error());
    if (res->status < 200 || res->status > 299) co_return util::unexpected("sign-in failed: " + refusal_reason(*body));
    const auto token = body->is_object() ? body->find("access_token") : body->end();
    // The tests run from the outside in: an object, a token that is present, a string, and not
    // blank. The order matters, as the iterator must not be read at the end and get_ref throws on
    // another type.
    if (!body->is_object() || token == body->end() || !token->is_string() ||
        util::trim_white_space(token->get_ref<const std::string&>()).empty()) {
        co_return util::unexpected(std::string("Vorel Code Cloud returned no access token"));
    }
    Credentials creds{token->get<std::string>(), std::nullopt};

    http::Client lookup_client;
    http::Request lookup;
    lookup.url = api_url() + "/api/v1/user";
    lookup.headers.add("Authorization", "Bearer " + creds.access_token);
    // The lookup gets a full bound of its own, so with the default of 60 s the two requests
    // together may take up to 120 s.
    lookup.timeout = vorel_exchange_timeout();
    auto user = co_await lookup_client.send(std::move(lookup));
    // The e-mail is optional: when the lookup fails, is refused or returns something else, the
    // credentials go back without it and the sign-in still succeeds.
    if (user && user->status >= 200 && user->status <= 299) {
        if (auto j = body_json(user->body); j && j->is_object()) {
            if (auto e = j->find("email"); e != j->end() && e->is_string()) creds.email = e->get<std::string>();
        }
    }
    co_return creds;
}

}  // namespace

asio::awaitable<util::Expected<std::string, std::string>> complete_sign_in(const BrowserSignIn& s,
                                                                           std::shared_ptr<PendingCallback> wait) {
    auto got = co_await take_callback_code(std::move(wait));
    if (!got) co_return util::unexpected(std::move(got).error());
    auto creds = co_await exchange_code(s, got->code);
    // A starting value only; each branch below replaces it.
    util::Expected<std::string, std::string> outcome = util::unexpected(std::string());
    if (creds) {
        if (auto saved = save_credentials(*creds); !saved) {
            outcome = util::unexpected(saved.error());
        } else {
            // The placeholder is just for the returned text; the saved credentials keep the e-mail
            // as absent.
            outcome = creds->email.value_or("(unknown)");
        }
    } else {
        outcome = util::unexpected(creds.error());
    }
    // The branches above meet here instead of returning early, so the waiting tab also gets its
    // page after a failed exchange or save.
    answer_sign_in(*got->browser, outcome.has_value(), "Signed in to Vorel Code", "Vorel Code");
    co_return outcome;
}

asio::awaitable<util::Expected<std::string, std::string>> finish_browser_sign_in(BrowserSignIn s) {
    // A sign-in prepared for pasting has no listener, so it is turned away before a wait is
    // started on a null pointer.
    if (!s.listener) co_return util::unexpected(std::string("this sign-in has no local listener"));
    auto wait = start_wait(s);
    co_return co_await complete_sign_in(s, std::move(wait));
}

}  // namespace vorel_agent::vorel
