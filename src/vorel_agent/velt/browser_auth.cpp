/*
 * Runs the Velt sign-in from opening a loopback port to storing the grant. begin_browser_sign_in
 * makes the secrets and addresses, start_wait waits for the redirect that belongs to that state,
 * and complete_sign_in trades the code for a grant. One BrowserSignIn has to serve all three
 * steps, because the exchange sends the verifier behind the page's challenge and repeats the
 * page's redirect address. The tab is answered last, so its page reflects the save as well as the
 * exchange.
 */
#include "vorel_agent/velt/browser_auth.h"

#include "ax_acp/error.h"
#include "ax_acp/llm/settings.h"
#include "http/client.h"
#include "util/utf8.h"
#include "vorel_agent/common/exchange.h"
#include "vorel_agent/common/settings.h"

namespace vorel_agent::velt {

const char* velt_icon_base64() {
    return "iVBORw0KGgoAAAANSUhEUgAAAEAAAABACAIAAAAlC+aJAAAA3ElEQVR42u2ZwQ2DQBDEXEJaTlmp7lJBgGh3dg40J14gzcn2E16f960fAhCAAAQgAAEIQAACEIBnAazfJwB6gHV2AqAEWNdOADQA659zG4CD93sBHJiWRkCt/8pXP8CpY10EBvRLIzCgXxqBGf26CMzo10VgTL8oAmP6RRGY1K+IwKR+RQSG9bdHYFh/ewTm9fdGYF5/bwQs+ht3sOhvnMKlv2sNl/6uQYz6WzYx6m+Zxau/voxXf30cu/7iPnb9xSvYQX/lFnbQX7ko/8gCEIAABCAAAQhAAALge75bavSpDeiD3AAAAABJRU5ErkJggg==";
}

std::optional<std::string> env_url(const char* name) {
    auto v = env_text(name);
    if (!v) return std::nullopt;
    // Trimming comes first, or a blank after the last slash would keep that slash in place: "
    // host:9000// " becomes "host:9000". A value of just "/" ends up empty and counts as unset.
    std::string t = strip_trailing_slashes(std::string(util::trim_white_space(*v)));
    if (t.empty()) return std::nullopt;
    return t;
}

std::string inference_base_url() {
    const std::string own = ax_acp::format_env_key(ax_acp::velt_agent_info().env_prefix, "BASE_URL");
    // A variable that is set but blank gives nothing here, so the search moves on to the next
    // source.
    if (auto v = env_url(own.c_str())) return *v;
    if (auto v = env_url("VELT_BASE_URL")) return *v;
    return ax_acp::default_velt_base_url();
}

util::Expected<BrowserSignIn, std::string> begin_browser_sign_in() {
    // The port has to be known before the redirect address can be built, so binding comes before
    // everything else.
    auto bound = bind_callback_listener();
    if (!bound) return util::unexpected("could not open a local port for the sign-in: " + bound.error());
    BrowserSignIn s;
    const std::string web = env_url("VELT_WEB_URL").value_or(velt_web_origin());
    s.token_url = inference_base_url() + "/cli/token";
    s.redirect_uri = "http://127.0.0.1:" + std::to_string(listener_port(**bound)) + "/callback";
    s.verifier = random_token();
    s.state = random_token();
    // The redirect address is itself a URL placed inside a query, hence the encoding. Only the
    // challenge travels in the page's address; the verifier stays here until the exchange.
    s.sign_in_url = web + "/connect?redirect_uri=" + percent_encode(s.redirect_uri) + "&state=" + percent_encode(s.state) +
                    "&code_challenge=" + percent_encode(pkce_challenge(s.verifier)) + "&client=velt-code";
    // Moved last, because the port above is read through this pointer.
    s.listener = std::move(*bound);
    return s;
}

std::shared_ptr<PendingCallback> start_wait(const BrowserSignIn& s) {
    return start_callback_wait(s.listener, s.state, sign_in_wait(),
                               {"Velt Code", "velt_code_agent::browser_auth", velt_icon_base64(), true, true});
}

namespace {

// The number stands alone when there is no phrase for it, which avoids a trailing space.
std::string status_text(int status) {
    std::string_view reason = ax_acp::reason_phrase(static_cast<std::uint16_t>(status));
    return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + std::string(reason);
}

asio::awaitable<util::Expected<Grant, std::string>> exchange_code(const BrowserSignIn& s, const std::string& code) {
    http::Client client;
    http::Request req;
    req.method = http::Method::Post;
    req.url = s.token_url;
    req.headers.add("Content-Type", "application/json");
    nlohmann::ordered_json body = {{"code", code}, {"code_verifier", s.verifier}, {"redirect_uri", s.redirect_uri}};
    // The code comes from outside, and dump would throw on invalid UTF-8; with this handler the
    // bad bytes become replacement characters.
    req.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    req.timeout = velt_exchange_timeout();
    auto res = co_await client.send(std::move(req));
    if (!res) co_return util::unexpected("could not reach Velt Inference: " + res.error().text());
    auto j = body_json(res->body);
    // The body is parsed before the status is judged, because a refusal's reason is taken from the
    // JSON. An error reply that is not JSON is therefore reported here, with its status.
    if (!j) co_return util::unexpected("unexpected response from Velt Inference (" + status_text(res->status) + "): " + j.error());
    if (res->status < 200 || res->status > 299) co_return util::unexpected("sign-in failed: " + refusal_reason(*j));
    auto grant = grant_from_json(*j);
    if (!grant) co_return util::unexpected("unexpected response from Velt Inference: " + grant.error());
    // Decoding only shows that the field is present, so a blank key is turned away before it can
    // reach the env file.
    if (util::trim_white_space(grant->key).empty()) co_return util::unexpected(std::string("Velt Inference returned no key"));
    co_return std::move(*grant);
}

}  // namespace

asio::awaitable<util::Expected<Grant, std::string>> complete_sign_in(const BrowserSignIn& s,
                                                                     std::shared_ptr<PendingCallback> wait) {
    auto got = co_await take_callback_code(std::move(wait));
    // The browser connection comes with the code, so without a code there is no tab to answer
    // here.
    if (!got) co_return util::unexpected(std::move(got).error());
    auto grant = co_await exchange_code(s, got->code);
    if (grant) {
        // A failed save replaces the grant with an error, so the tab and the caller both see a
        // failure.
        if (auto saved = save_grant(*grant); !saved) grant = util::unexpected(saved.error());
    }
    answer_sign_in(*got->browser, grant.has_value(), "Connected to Velt Code", "Velt Code");
    co_return grant;
}

// Taken by value so that it lives in this coroutine's frame; complete_sign_in keeps a reference to
// it across its awaits.
asio::awaitable<util::Expected<Grant, std::string>> finish_browser_sign_in(BrowserSignIn s) {
    auto wait = start_wait(s);
    co_return co_await complete_sign_in(s, std::move(wait));
}

}  // namespace vorel_agent::velt
