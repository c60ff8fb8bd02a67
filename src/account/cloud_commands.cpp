/*
 * Sends the account and Google requests and turns the replies into what the command layer answers.
 * Google sign-in spans several calls joined by one process-wide slot: start_server opens a
 * loopback listener and records its port and a fresh state, get_consent_url puts that state into
 * the address for the browser, the listener accepts only a redirect that brings it back and emits
 * its fields as an event, and get_token trades the code using the recorded port. The listener
 * therefore has to start before the consent address is built. The account status and password
 * calls share nothing with that slot.
 */
#include "account/cloud_commands.h"

#include <charconv>
#include <mutex>

#include "http/loopback_listener.h"
#include "http/url.h"
#include "log/log.h"
#include "service/account_records.h"
#include "service/cloud.h"
#include "service/settings.h"
#include "util/env_setting.h"
#include "util/json_decode.h"
#include "util/uuid.h"

namespace account {

namespace {

constexpr const char* kNetTarget = "brelmont_network::network";
constexpr const char* kServerTarget = "vorel_lib::google::command_start_server";

// The one error that the status lookup and both password commands answer, so their callers cannot
// tell a network failure from a refusal. get_token and get_profile pass the original error on
// instead.
service::ErrorResponse unauthorized() {
    return {service::ErrorCode::Unauthorized, service::error_code_message(service::ErrorCode::Unauthorized)};
}

}  // namespace

// ---- records ---------------------------------------------------------------------

util::jdec::Status decode_value(const util::jdec::Value& v, ResetPasswordResponse& out) {
    return util::jdec::decode_fields(v, "struct ResetPasswordResponse", out);
}

// This record has no VOREL_RECORD_FIELDS line, so its fields are named by hand. A new field must
// be added here and in encode_value below.
util::jdec::Status decode_value(const util::jdec::Value& v, TokenResponse& out) {
    using util::jdec::field;
    return util::jdec::decode_record(
        v, "struct TokenResponse",
        {field("access_token", out.access_token), field("expires_in", out.expires_in),
         field("refresh_token", out.refresh_token), field("refresh_token_expires_in", out.refresh_token_expires_in),
         field("scope", out.scope), field("token_type", out.token_type), field("id_token", out.id_token)});
}

void encode_value(util::jenc::Writer& w, const TokenResponse& t) {
    w.begin_object();
    w.key("access_token");
    w.string(t.access_token);
    w.key("expires_in");
    w.number(std::int64_t{t.expires_in});
    w.key("refresh_token");
    // The two refresh keys are written even when their optionals are empty, unlike "id_token"
    // further down, whose key disappears with its value.
    util::jenc::encode_value(w, t.refresh_token);
    w.key("refresh_token_expires_in");
    util::jenc::encode_value(w, t.refresh_token_expires_in);
    w.key("scope");
    w.string(t.scope);
    w.key("token_type");
    w.string(t.token_type);
    if (t.id_token) {
        w.key("id_token");
        w.string(*t.id_token);
    }
    w.end_object();
}

util::jdec::Status decode_value(const util::jdec::Value& v, UserInfo& out) {
    return util::jdec::decode_fields(v, "struct UserInfo", out);
}

util::Expected<command::OauthRedirect, std::string> oauth_redirect_from_query(std::string_view query) {
    command::OauthRedirect r;
    std::optional<std::string> authuser, prompt;
    // A repeated key overwrites the earlier one, so the last wins. `code` and `scope` may be
    // missing without an error; only `authuser` and `prompt` are tracked as required.
    for (auto& [k, v] : http::parse_form_query(query)) {
        if (k == "code") r.code = v;
        else if (k == "scope") r.scope = v;
        else if (k == "authuser") authuser = v;
        else if (k == "prompt") prompt = v;
    }
    // Checked before `prompt`, so a query lacking both reports `authuser`.
    if (!authuser) return util::unexpected(std::string("missing field `authuser`"));
    std::int32_t n = 0;
    const char* end = authuser->data() + authuser->size();
    auto [ptr, ec] = std::from_chars(authuser->data(), end, n);
    // from_chars also fails on empty text, but with the same code as for a bad digit; testing for
    // it first gives it its own message.
    if (authuser->empty()) return util::unexpected(std::string("cannot parse integer from empty string"));
    // On overflow from_chars leaves `n` at 0, so the leading sign decides the wording:
    // "3000000000" is too large, "-3000000000" too small.
    if (ec == std::errc::result_out_of_range)
        return util::unexpected(std::string(n >= 0 && (*authuser)[0] != '-' ? "number too large to fit in target type"
                                                                           : "number too small to fit in target type"));
    // `ptr` short of the end means trailing text: "12x" parses as 12 and stops at the x, so it is
    // refused. "+1" is refused as well, because from_chars takes no plus sign.
    if (ec != std::errc() || ptr != end) return util::unexpected(std::string("invalid digit found in string"));
    if (!prompt) return util::unexpected(std::string("missing field `prompt`"));
    r.authuser = n;
    r.prompt = std::move(*prompt);
    return r;
}

std::string oauth_redirect_json(const command::OauthRedirect& r) {
    util::jenc::Writer w;
    w.begin_object();
    w.key("code");
    util::jenc::encode_value(w, r.code);
    w.key("scope");
    util::jenc::encode_value(w, r.scope);
    w.key("authuser");
    w.number(std::int64_t{r.authuser});
    w.key("prompt");
    w.string(r.prompt);
    w.end_object();
    return w.take();
}

// ---- account status and password reset --------------------------------------------

command::Task<Answer> check_email_oauth(service::Environment env, std::string email) {
    http::Client client(service::cloud_http_options());
    http::Request r;
    r.url = service::account_status_url(env, service::ClientIdentity::application(), email);
    r.headers.add("Accept", "application/json");
    r.headers.add("Content-Type", "application/x-www-form-urlencoded");
    r.same_origin_only = true;
    auto reply = co_await client.open(std::move(r));
    if (!reply) {
        vlog::error(kNetTarget, "request_login: Failed to get response: {}", reply.error().text());
        co_return util::unexpected(unauthorized());
    }
    service::AccountStatus status;
    switch (reply->status) {
        case 200: {
            if (auto auth = reply->headers.get("Authorization")) {
                for (char c : *auth) {
                    auto u = static_cast<unsigned char>(c);
                    // Lets through tab and printable ASCII, 0x20 to 0x7e. One byte outside that,
                    // such as 0x7f or part of a UTF-8 sequence, rejects the whole reply instead of
                    // yielding a damaged token.
                    if (u != '\t' && (u < 0x20 || u > 0x7e)) co_return util::unexpected(unauthorized());
                }
                status.kind = service::AccountStatus::Kind::Ready;
                status.access_token = std::string(*auth);
                break;
            }
            // Without the header the result is NotFound whatever the body says. The body is read
            // just to log an error record that does not parse.
            if (auto text = co_await service::read_cloud_body(*reply)) {
                if (auto e = service::read_error_response(*text); !e)
                    vlog::error(kNetTarget, "Failed to parse error response: {}", e.error().text());
            }
            status.kind = service::AccountStatus::Kind::NotFound;
            break;
        }
        case 404: status.kind = service::AccountStatus::Kind::NotFound; break;
        case 422: {
            auto body = co_await reply->body.read_all();
            if (!body) co_return util::unexpected(unauthorized());
            auto auth = util::jdec::decode_text<service::BrmAuthorization>(*body);
            // An Incomplete answer needs a code to report, so a body that does not decode or
            // carries no error code becomes an error.
            if (!auth || !auth->error_code) co_return util::unexpected(unauthorized());
            status.kind = service::AccountStatus::Kind::Incomplete;
            status.status = auth->error_code->value;
            break;
        }
        case 401: co_return util::unexpected(unauthorized());
        default: {
            if (auto text = co_await service::read_cloud_body(*reply)) {
                if (auto e = service::read_error_response(*text); !e)
                    vlog::error(kNetTarget, "Failed to parse error response: {}", e.error().text());
            }
            co_return util::unexpected(unauthorized());
        }
    }
    // Only the Ready, NotFound and Incomplete cases get this far; the others have already
    // returned.
    co_return command::JsonText{util::jenc::to_text(status)};
}

command::Task<util::Expected<std::nullptr_t, service::ErrorResponse>> resend_reset_password_instruction(
    service::Environment env, std::string email) {
    http::Request r;
    r.method = http::Method::Post;
    r.url = service::resend_reset_password_instructions_url(env, service::ClientIdentity::application());
    r.headers.add("User-agent", service::client_kind_text(service::ClientKind::Cli));
    r.headers.add("Accept", "application/json");
    r.headers.add("Content-Type", "application/x-www-form-urlencoded");
    // The address must be form-encoded: a bare "+" in it would be read as a space by a form
    // decoder, and "&" would start another field.
    r.body = "email=" + service::form_encode(email);
    // The decoded record is not used; that the request succeeded is the whole answer.
    auto reply = co_await service::send_project_request<service::BrmAuthorization>(std::move(r));
    if (!reply) co_return util::unexpected(unauthorized());
    vlog::debug("vorel_lib::account::command_resend_reset_password_instructiont", "Resend email in successfully.");
    co_return nullptr;
}

command::Task<Answer> reset_password(service::Environment env, std::string token, std::string password) {
    util::jenc::Writer w;
    w.begin_object();
    w.key("user");
    w.begin_object();
    w.key("reset_password_token");
    w.string(token);
    w.key("password");
    w.string(password);
    w.key("password_confirmation");
    // The confirmation repeats the same string, so comparing two typed passwords is up to the
    // caller.
    w.string(password);
    w.end_object();
    w.end_object();
    http::Request r;
    r.method = http::Method::Put;
    r.url = service::reset_password_url(env, service::ClientIdentity::application());
    r.headers.add("Content-Type", "application/json");
    r.headers.add("Accept", "application/json");
    r.body = w.take();
    auto reply = co_await service::send_project_request<ResetPasswordResponse>(std::move(r));
    if (!reply) co_return util::unexpected(unauthorized());
    vlog::debug("vorel_lib::account::command_reset_password", "Reset password successfully.");
    co_return command::JsonText{util::jenc::to_text(*reply)};
}

// ---- Google ----------------------------------------------------------------------------

// The Google flow's shared slot: the listener's port and the `state` its redirect must
// carry. Any start of the flow makes the state; a listener makes a fresh one.
struct GoogleFlow {
    // Guards `port` and `state`, which are used from commands that may overlap.
    std::mutex mu;
    std::optional<std::uint16_t> port;
    std::string state;

    static GoogleFlow& instance() {
        static GoogleFlow flow;
        return flow;
    }
    // Takes the lock itself, and std::mutex is not recursive, so it must not be called with `mu`
    // held. It returns a copy, which stays valid when a later start_server replaces the state.
    std::string current_state() {
        std::lock_guard l(mu);
        if (state.empty()) state = util::Uuid::new_v4().to_string();
        return state;
    }
};

std::string get_consent_url(const std::string& redirect_uri) {
    auto s = service::settings();
    std::string state = GoogleFlow::instance().current_state();
    // Both arguments are encoded before the call and the state is appended afterwards. An address
    // built before start_server ran carries an older state, which the new listener ignores.
    return service::authorize_url_google(service::form_encode(s.google_client_id), service::form_encode(redirect_uri)) +
           "&state=" + service::form_encode(state);
}

command::Task<Answer> get_token(command::OauthRedirect redirect) {
    vlog::debug("brelmont_auth::oauth::get_token", "Exchange code with token");
    auto s = service::settings();
    // Used when no listener has started in this process; it is also the first port start_server
    // asks for.
    std::uint16_t port = 8000;
    {
        auto& flow = GoogleFlow::instance();
        // The block ends the lock before the co_await below, since a coroutine may resume on
        // another thread and a mutex must be released by the thread that took it.
        std::lock_guard l(flow.mu);
        if (flow.port) port = *flow.port;
    }
    util::jenc::Writer w;
    w.begin_object();
    w.key("client_id");
    w.string(s.google_client_id);
    w.key("client_secret");
    w.string(s.google_client_secret);
    w.key("code");
    util::jenc::encode_value(w, redirect.code);
    w.key("grant_type");
    w.string("authorization_code");
    w.key("redirect_uri");
    w.string("http://localhost:" + std::to_string(port));
    w.end_object();
    http::Request r;
    r.method = http::Method::Post;
    r.url = "https://" + s.google_token_host + "/token";
    r.headers.add("Content-Type", "application/json");
    r.body = w.take();
    auto reply = co_await service::send_project_request<TokenResponse>(std::move(r));
    if (!reply) co_return util::unexpected(std::move(reply).error());
    co_return command::JsonText{util::jenc::to_text(*reply)};
}

command::Task<Answer> get_profile(std::string access_token) {
    vlog::debug("brelmont_auth::oauth::get_profile", "Get profile with token");
    http::Request r;
    r.url = "https://" + service::settings().google_userinfo_host + "/oauth2/v1/userinfo?alt=json";
    r.headers.add("Authorization", "Bearer " + access_token);
    auto reply = co_await service::send_project_request<UserInfo>(std::move(r));
    if (!reply) co_return util::unexpected(std::move(reply).error());
    co_return command::JsonText{util::jenc::to_text(*reply)};
}

namespace {

constexpr const char* kGoogleReplyPage = R"page(
        <!DOCTYPE html>
        <html lang="en">
        <head>
            <meta charset="UTF-8">
            <meta name="viewport" content="width=device-width, initial-scale=1.0">
            <title>Done!</title>
            <style>
                body { font-family: sans-serif; text-align: center; padding: 50px; }
                h1 { color: #333; }
                p { font-size: 20px; color: #666; }
                a { color: #007BFF; text-decoration: none; }
                a:hover { text-decoration: underline; }
            </style>
        </head>
        <body>
            <h1>Done!</h1>
            <p>You can close this window. You can <a href="vorel://">open the app</a>.</p>
            <p>If you are not redirected, <a href="javascript:window.close()">click here</a>.</p>
        </body>
        </html>
        )page";

}  // namespace

util::Expected<std::uint16_t, std::string> start_server(command::Services& s) {
    auto& flow = GoogleFlow::instance();
    std::string state = util::Uuid::new_v4().to_string();
    // Called with a redirect's address; true keeps the listener waiting and false ends it. It
    // holds its own copy of the state but only a reference to the services, which must outlive the
    // listener.
    auto emit = [&s, state](const std::string& url) {
        auto parts = http::parse_url(url);
        if (!parts) {
            vlog::error(kServerTarget, "OAuth callback: could not parse redirect URL");
            return true;
        }
        // Only the redirect that carries this flow's state ends the listener.
        bool ours = false;
        if (parts->query)
            for (auto& [k, v] : http::parse_form_query(*parts->query))
                if (k == "state") ours = v == state;
        // A request with no state or another one is ignored, so a stray request cannot use up the
        // wait. Past this line the query is known to be present, because `ours` is set only while
        // reading it.
        if (!ours) return true;
        auto record = oauth_redirect_from_query(*parts->query);
        // With the right state but an unreadable query the listener still ends, and no event is
        // emitted.
        if (!record) {
            vlog::error(kServerTarget, "OAuth callback: could not parse redirect query: {}", record.error());
            return false;
        }
        s.emit("oauth_redirect_uri", oauth_redirect_json(*record));
        vlog::debug(kServerTarget, "Emitted event.");
        return false;
    };
    http::ListenerOptions options;
    options.ports = {8000, 8001, 8002, 8003};
    options.reply_page = kGoogleReplyPage;
    options.path = "/";
    // The redirect address is "http://localhost:<port>", fixed with the provider, and
    // "localhost" may name ::1 as well as 127.0.0.1: both are ours, or the port is not.
    options.every_loopback_address = true;
    auto listener = http::LoopbackListener::start(std::move(options), std::move(emit));
    if (!listener) return util::unexpected(listener.error());
    {
        // Reached only once a listener is running, so a failed start leaves the earlier port and
        // state in place. Both are set under one lock so that they change together.
        std::lock_guard l(flow.mu);
        flow.port = (*listener)->port();
        flow.state = state;
    }
    // The listener stops at its deadline whether or not the browser came back.
    const auto deadline = util::env::seconds("VOREL_GOOGLE_LISTENER_DEADLINE_S", std::chrono::seconds(300));
    // The timer's copy keeps the listener object alive until the deadline, 300 seconds unless the
    // setting says otherwise. The timer is not cancelled when a redirect arrives first, so stop()
    // must also cope with a listener that has already ended.
    std::shared_ptr<http::LoopbackListener> held = *listener;
    runtime::Runtime::instance().after(static_cast<unsigned>(deadline.count()), [held] { held->stop(); });
    return (*listener)->port();
}

}  // namespace account
