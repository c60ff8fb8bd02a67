/*
 * Builds the URLs of the cloud's account API and of two sign-in pages, and sends project requests
 * to the cloud. API URLs start from `client_url`, which fixes scheme, host and client identity;
 * path segments and further query parameters are then added and the builder is used up by
 * `build_url`. Sending first probes for a connection, then returns the body text of a 200 or 201
 * or an `ErrorResponse` for everything else. Each probe and each request makes its own HTTP
 * client, so no connection state is shared between calls.
 */
#include "service/cloud.h"

#include "http/charset.h"
#include "http/status.h"
#include "log/log.h"
#include "service/settings.h"
#include "util/uuid.h"

namespace service {

namespace {
constexpr const char* kNetTarget = "brelmont_network::network";
}

const char* client_kind_text(ClientKind kind) {
    switch (kind) {
        case ClientKind::Cli: return "cli";
        case ClientKind::VorelApp: return "vorel-app";
        case ClientKind::ZenthorApp: return "zenthor-app";
        case ClientKind::Web: return "web";
    }
    return "cli";
}

// The application presents itself as the Cli kind, with the secret taken from the settings.
ClientIdentity ClientIdentity::application() { return {ClientKind::Cli, settings().cloud_client_secret}; }

// Encodes text for a query string in the form style, where a blank becomes "+" and not "%20". For
// example "a b&c" becomes "a+b%26c": the byte 0x26 is split into its halves 2 and 6, each looked
// up in `hex`.
std::string form_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Plain `char` may be signed; without the cast a byte above 127 could give a negative
        // index into `hex`.
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Callable only on an rvalue, hence the `std::move(b)` at the call sites: a builder is meant to
// yield one URL.
std::string UrlBuilder::build_url() && {
    std::string url = fmt::format("{}://{}", scheme_, host_);
    // Segments are joined as they are, unlike the query, which is encoded. That lets a caller pass
    // "v1/projects" as one piece with its slash intact.
    for (const auto& s : path_) url += "/" + s;
    if (!query_.empty()) {
        url += '?';
        for (const auto& [name, value] : query_) url += form_encode(name) + "=" + form_encode(value) + "&";
        // Removes the "&" after the last pair; the test above ensures there is at least one pair.
        url.pop_back();
    }
    return url;
}

std::string api_scheme(Environment env) { return env == Environment::Dev ? "http" : "https"; }
std::string api_host(Environment env) { return env == Environment::Dev ? "localhost:8088" : settings().cloud_api_host; }

// The secret travels in the query of every URL built on this, so treat the finished URL as
// confidential too.
UrlBuilder client_url(Environment env, const ClientIdentity& identity) {
    UrlBuilder b;
    b.set_scheme(api_scheme(env));
    b.set_host(api_host(env));
    b.add_query_param("client_id", client_kind_text(identity.kind));
    b.add_query_param("client_secret", identity.secret);
    return b;
}

namespace {
std::string endpoint(Environment env, const ClientIdentity& id, std::initializer_list<std::string> segments) {
    auto b = client_url(env, id);
    for (const auto& s : segments) b.push_path_segment(s);
    return std::move(b).build_url();
}
}  // namespace

std::string reset_password_url(Environment env, const ClientIdentity& id) { return endpoint(env, id, {"v1/users/password"}); }

std::string account_status_url(Environment env, const ClientIdentity& id, const std::string& email) {
    auto b = client_url(env, id);
    b.push_path_segment("v1/account_status");
    b.add_query_param("email", email);
    return std::move(b).build_url();
}

std::string resend_reset_password_instructions_url(Environment env, const ClientIdentity& id) {
    return endpoint(env, id, {"v1/resend_reset_password_instructions"});
}
std::string projects_url(Environment env, const ClientIdentity& id) { return endpoint(env, id, {"v1/projects"}); }
std::string project_url(Environment env, const ClientIdentity& id, const std::string& project_id) {
    return endpoint(env, id, {"v1/projects", project_id});
}
// For a project "p1" the path becomes "/v1/projects/p1/deployment", followed by the identity
// query.
std::string project_deployment_url(Environment env, const ClientIdentity& id, const std::string& project_id) {
    return endpoint(env, id, {"v1/projects", project_id, "deployment"});
}
std::string frontend_apps_url(Environment env, const ClientIdentity& id, const std::string& project_id) {
    auto b = client_url(env, id);
    b.push_path_segment("v1/frontend_apps");
    b.add_query_param("project_id", project_id);
    return std::move(b).build_url();
}

// Unlike the builder, this inserts both arguments unescaped, so the caller has to pass a redirect
// address already encoded for use in a query.
std::string authorize_url_google(const std::string& client_id, const std::string& redirect_uri) {
    return fmt::format(
        "https://{}/o/oauth2/auth?client_id={}&redirect_uri={}&scope=email%20profile&response_type=code&access_type=offline",
        settings().google_consent_host, client_id, redirect_uri);
}

// The arguments go in unescaped here as well. Without a `state` a random UUID is used, which the
// caller can find only in the returned URL; a caller that wants to compare the state coming back
// should pass its own.
std::string authorize_url_apple(const std::string& client_id, const std::string& redirect_uri,
                                std::optional<std::string> state) {
    return fmt::format(
        "https://appleid.apple.com/auth/authorize?client_id={}&redirect_uri={}&response_type=code&scope=email%20name"
        "&response_mode=form_post&state={}",
        client_id, redirect_uri, state ? *state : util::Uuid::new_v4().to_string());
}

http::Options cloud_http_options() { return http::default_options(); }

// Asks the probe host for its root page. A transport failure and a status outside 200 to 299 both
// count as offline, so the probe host has to answer with a plain success.
asio::awaitable<bool> check_internet_connection() {
    vlog::debug(kNetTarget, "Checking internet connection");
    http::Client client(cloud_http_options());
    http::Request r;
    r.url = fmt::format("https://{}/", settings().probe_host);
    r.same_origin_only = true;
    auto reply = co_await client.open(std::move(r));
    if (!reply) {
        vlog::error(kNetTarget, "Internet connection check failed: {}", reply.error().text());
        co_return false;
    }
    vlog::debug(kNetTarget, "Internet connection check successful: {}", http::status_text(reply->status));
    co_return reply->status >= 200 && reply->status <= 299;
}

// Any read failure, an oversized body included, is logged and becomes an empty optional, which the
// caller reports as a network error. The reply must stay alive until the read ends.
asio::awaitable<std::optional<std::string>> read_cloud_body(http::StreamedResponse& reply) {
    auto body = co_await reply.body.read_all();
    if (!body) {
        vlog::error(kNetTarget, "Failed to get response body: {}", body.error().text());
        co_return std::nullopt;
    }
    co_return http::decode_text(*body, reply.headers.get("Content-Type"));
}

// Costs two round trips, since the probe runs before every request. Being offline gets a message
// of its own, while a failed send or an unreadable body gets the standard network text.
asio::awaitable<util::Expected<std::string, ErrorResponse>> send_project_request_text(http::Request request) {
    auto network = [] { return ErrorResponse{ErrorCode::NetworkError, error_code_message(ErrorCode::NetworkError)}; };
    if (!co_await check_internet_connection()) {
        vlog::error(kNetTarget, "No internet connection available");
        co_return util::unexpected(ErrorResponse{
            ErrorCode::NetworkError, "No internet connection. Please check your network settings and try again."});
    }
    // Lives in the coroutine until the function ends, so it is still there while the reply's body
    // is being read.
    http::Client client(cloud_http_options());
    request.same_origin_only = true;
    auto reply = co_await client.open(std::move(request));
    if (!reply) {
        vlog::error(kNetTarget, "Failed to get response: {}", reply.error().text());
        co_return util::unexpected(network());
    }
    // Only these two statuses are successes here, a narrower test than the 200 to 299 used by the
    // probe; a 204 goes on to the error path below.
    if (reply->status == 200 || reply->status == 201) {
        auto text = co_await read_cloud_body(*reply);
        if (!text) co_return util::unexpected(network());
        co_return std::move(*text);
    }
    vlog::error(kNetTarget, "Failed to get response: {}", reply->status);
    auto text = co_await read_cloud_body(*reply);
    if (!text) co_return util::unexpected(network());
    // The cloud's error body is passed on as read; when it cannot be read as one, the caller gets
    // a ParseError and the status is left only in the log.
    auto err = read_error_response(*text);
    if (!err) {
        vlog::error(kNetTarget, "Failed to parse error response: {}", err.error().text());
        co_return util::unexpected(ErrorResponse{ErrorCode::ParseError, error_code_message(ErrorCode::ParseError)});
    }
    co_return util::unexpected(std::move(*err));
}

// For callers that decode the returned text themselves. The decoder's own message goes into the
// error, whereas an unreadable error body above gets the standard ParseError text.
ErrorResponse project_parse_failure(const util::jdec::DecodeError& e) {
    vlog::error(kNetTarget, "Failed to parse response: {}", e.text());
    return ErrorResponse{ErrorCode::ParseError, e.text()};
}

}  // namespace service
