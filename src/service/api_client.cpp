/*
 * Builds requests to the product service, sends them through one shared HTTP client and turns each
 * failure into an `ApiError`. A client value is made from an environment or an origin,
 * `build_request` adds its headers, and then either `send_request` returns the reply for
 * `read_json` to judge, or `execute_request` judges the status itself and drops a successful body.
 * Failed statuses from both paths end in `error_from_response`. The last functions turn an
 * `ApiError` into the page's error or into a sentence for the user.
 */
#include "service/api_client.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "http/charset.h"
#include "http/status.h"
#include "log/log.h"
#include "service/settings.h"
#include "util/debug_quoted.h"
#include "util/utf8.h"

namespace service {

namespace {

constexpr const char* kClientTarget = "vorel_vr_api::client";
constexpr const char* kApiTarget = "vorel_lib::vorel_api";

// `call_once` makes the first caller build the client even when several threads arrive together;
// later calls only copy the pointer.
std::shared_ptr<http::Client> shared_http_client() {
    static std::once_flag once;
    static std::shared_ptr<http::Client> client;
    std::call_once(once, [] { client = std::make_shared<http::Client>(http::default_options("Vorel/1.0.0")); });
    return client;
}

std::string_view trim_blanks(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// A failed reply's error body: {"error_code": i32, "message": text} (others skipped)
// or [code, message]; a repeated member or anything else means it is none.
std::optional<std::pair<std::int32_t, std::string>> service_error_body(std::string_view text) {
    auto doc = util::jdec::Document::parse(text);
    if (!doc) return std::nullopt;
    auto v = doc->root();
    // JSON numbers arrive as signed or unsigned, so both are tested against the 32-bit range
    // before the cast: 2147483647 passes and 2147483648 gives nothing. Strings and fractions give
    // nothing either.
    auto as_code = [](const util::jdec::Value& x) -> std::optional<std::int32_t> {
        if (x.type() == util::jdec::Type::Integer) {
            auto n = x.get_int();
            if (n >= INT32_MIN && n <= INT32_MAX) return static_cast<std::int32_t>(n);
        } else if (x.type() == util::jdec::Type::Unsigned && x.get_unsigned() <= INT32_MAX) {
            return static_cast<std::int32_t>(x.get_unsigned());
        }
        return std::nullopt;
    };
    if (v.is_array()) {
        auto e = v.elements();
        if (e.size() != 2) return std::nullopt;
        auto it = e.begin();
        const util::jdec::Value first = *it;
        const util::jdec::Value second = *++it;
        if (second.type() != util::jdec::Type::String) return std::nullopt;
        auto code = as_code(first);
        if (!code) return std::nullopt;
        return std::pair{*code, std::string(second.get_string())};
    }
    if (!v.is_object()) return std::nullopt;
    std::optional<std::int32_t> code;
    std::optional<std::string> message;
    // Separate flags catch a repeated member even when both values are equal; such a body is then
    // quoted as plain text by `error_from_response`.
    bool seen_code = false, seen_message = false;
    for (const auto& m : v.members()) {
        if (m.key == "error_code") {
            if (seen_code) return std::nullopt;
            seen_code = true;
            code = as_code(m.value);
            if (!code) return std::nullopt;
        } else if (m.key == "message") {
            if (seen_message || m.value.type() != util::jdec::Type::String) return std::nullopt;
            seen_message = true;
            message = std::string(m.value.get_string());
        }
    }
    // Both members are required; an object with only a message is not taken for a service error.
    if (!code || !message) return std::nullopt;
    return std::pair{*code, std::move(*message)};
}

// Reads what can be read of a streamed body as text, decoded by the charset its
// Content-Type names. Past the size cap the reply fails as a transport error; any
// other failure leaves the text empty.
asio::awaitable<ApiResult<std::string>> read_body(const ApiClient& client, http::StreamedResponse& reply) {
    auto all = co_await reply.body.read_all();
    if (all) co_return http::decode_text(*all, reply.headers.get("Content-Type"));
    if (all.error().kind == http::ErrorKind::TooLarge)
        co_return util::unexpected(ApiError::transport(client.origin, all.error()));
    // An empty text keeps the status usable: a 500 whose body breaks off is still reported as a
    // 500, and a 200 goes on to fail, if at all, in decoding.
    co_return std::string();
}

}  // namespace

// The static makers fill only the fields that belong to their kind and leave the rest at the
// defaults, so look at `kind` before reading any other field.
ApiError ApiError::status_error(std::uint16_t s, std::int32_t code, std::string message) {
    ApiError e;
    e.kind = Kind::Status;
    e.status = s;
    e.error_code = code;
    e.text = std::move(message);
    return e;
}

ApiError ApiError::parse(std::string text) {
    ApiError e;
    e.kind = Kind::Parse;
    e.text = std::move(text);
    return e;
}

ApiError ApiError::transport(std::string host, http::Error source) {
    ApiError e;
    e.kind = Kind::Transport;
    e.host = std::move(host);
    e.source = std::move(source);
    return e;
}

// The sentence shown to a person. Status and Tool errors are shown as their bare text, so the
// number of a failed status appears only if the text itself contains it.
std::string ApiError::display() const {
    switch (kind) {
        case Kind::Unauthorized: return "Your session has expired. Sign in again with `vr auth login`.";
        case Kind::NotAuthenticated: return "You are not signed in. Run `vr auth login` first.";
        case Kind::Status:
        case Kind::Tool: return text;
        case Kind::Transport: return fmt::format("Could not reach {}: {}", host, source.text());
        case Kind::Parse: return "Unexpected response from the server: " + text;
    }
    return {};
}

// A form for diagnostics, with the text fields quoted so that blanks and line breaks in them can
// be told from the surrounding words.
std::string ApiError::debug() const {
    switch (kind) {
        case Kind::Unauthorized: return "Unauthorized";
        case Kind::NotAuthenticated: return "NotAuthenticated";
        case Kind::Status:
            return fmt::format("Status {{ status: {}, error_code: {}, message: {} }}", status, error_code,
                               util::debug_quoted(text));
        case Kind::Tool: return "Tool(" + util::debug_quoted(text) + ")";
        case Kind::Transport:
            return fmt::format("Transport {{ host: {}, source: {} }}", util::debug_quoted(host), util::debug_quoted(source.text()));
        case Kind::Parse: return "Parse(" + util::debug_quoted(text) + ")";
    }
    return {};
}

std::string service_origin_for(Environment env) {
    return env == Environment::Dev ? std::string("http://127.0.0.1:3000") : service_origin();
}

ApiClient api_client(Environment env, std::optional<std::string> token) {
    return api_client_for_origin(service_origin_for(env), env, std::move(token));
}

// Normalises the origin before anything is built on it. With Dev, " host:80// " loses its blanks,
// gains the http scheme and loses both slashes; with Production the added scheme is https. An
// origin that already has a scheme keeps it, whatever the environment.
ApiClient api_client_for_origin(std::string origin, Environment env, std::optional<std::string> token) {
    std::string o(trim_blanks(origin));
    if (o.find("://") == std::string::npos) o = (env == Environment::Production ? "https://" : "http://") + o;
    while (!o.empty() && o.back() == '/') o.pop_back();
    ApiClient c;
    // Must come before the move on the next line, which leaves `o` without its text.
    c.api_base = o + "/api/v1";
    c.origin = std::move(o);
    c.client_name = client_name();
    c.token = std::move(token);
    // Copies of an `ApiClient` share this HTTP client, so the value itself stays cheap to make for
    // each command.
    c.http = shared_http_client();
    c.production = env == Environment::Production;
    return c;
}

// Leading slashes are dropped because the format below adds one: "repos" and "/repos" give the
// same URL. The path is otherwise used as given, with no escaping. Without a token the request
// simply has no Authorization header.
http::Request build_request(const ApiClient& client, http::Method method, std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    http::Request r;
    r.method = method;
    r.url = fmt::format("{}/{}", client.api_base, path);
    r.same_origin_only = true;
    if (client.client_name) r.headers.add("x-vorel-client", *client.client_name);
    if (client.token) r.headers.add("Authorization", "Bearer " + *client.token);
    return r;
}

void set_json_body(http::Request& request, std::string json) {
    request.headers.set("Content-Type", "application/json");
    request.body = std::move(json);
}

// Any status counts as success here, 404 and 500 included; only a transport failure or an
// oversized body gives an error. The caller has to check the status, as `read_json` does. `client`
// is held by reference across the awaits, so it must outlive the whole operation.
asio::awaitable<ApiResult<Reply>> send_request(const ApiClient& client, http::Request request) {
    if (!client.token) vlog::debug(kClientTarget, "sending an unauthenticated request to {}", client.api_base);
    auto opened = co_await client.http->open(std::move(request));
    if (!opened) co_return util::unexpected(ApiError::transport(client.origin, opened.error()));
    auto body = co_await read_body(client, *opened);
    if (!body) co_return util::unexpected(std::move(body).error());
    // The headers are moved out only now because `read_body` needs their Content-Type to choose
    // the charset.
    co_return Reply{opened->status, std::move(opened->headers), std::move(*body)};
}

asio::awaitable<ApiResult<void>> execute_request(const ApiClient& client, http::Request request) {
    if (!client.token) vlog::debug(kClientTarget, "sending an unauthenticated request to {}", client.api_base);
    auto opened = co_await client.http->open(std::move(request));
    if (!opened) co_return util::unexpected(ApiError::transport(client.origin, opened.error()));
    // A success returns without reading the body, so an oversized or broken body cannot turn it
    // into a failure.
    if (opened->status >= 200 && opened->status <= 299) co_return ApiResult<void>{};
    auto body = co_await read_body(client, *opened);
    if (!body) co_return util::unexpected(std::move(body).error());
    co_return util::unexpected(error_from_response(static_cast<std::uint16_t>(opened->status), *body));
}

// The request is built when the coroutine runs and not when it is created, so the characters
// behind `path`, like the client, must still exist then.
asio::awaitable<ApiResult<void>> send_without_reply(const ApiClient& client, std::string_view path) {
    co_return co_await execute_request(client, build_request(client, http::Method::Delete, path));
}

// The decoder's message only: a reply that fails to decode may still carry a token,
// so its body never goes into an error or a log line.
asio::awaitable<ApiResult<std::vector<Repository>>> list_repos_request(const ApiClient& client) {
    auto reply = co_await send_request(client, build_request(client, http::Method::Get, "repos"));
    if (!reply) co_return util::unexpected(std::move(reply).error());
    co_return read_json<std::vector<Repository>>(*reply);
}

// `read_json` calls this for a 2xx body that does not decode. The body parameter stays unnamed, so
// only the decoder's text enters the error.
ApiError parse_failure(const util::jdec::DecodeError& e, std::string_view) { return ApiError::parse(e.text()); }

// Tries three readings in order. A 401 becomes Unauthorized whatever its body says; a body in the
// service's own form supplies code and message; anything else is quoted behind the status text
// with error code 0.
ApiError error_from_response(std::uint16_t status, std::string_view body) {
    if (status == 401) return ApiError::unauthorized();
    if (auto eb = service_error_body(body)) return ApiError::status_error(status, eb->first, std::move(eb->second));
    std::string text = util::utf8_lossy(trim_blanks(body));
    std::string detail;
    if (!text.empty()) {
        // Cuts by characters, not bytes, so no multi-byte character is split. A text of 250
        // characters gives its first 200 and an ellipsis; one of 200 or fewer is quoted whole,
        // because head and text then have the same size.
        auto head = util::utf8_first_chars(text, 200);
        detail = head.size() < text.size() ? fmt::format(": {}…", head) : fmt::format(": {}", head);
    }
    return ApiError::status_error(status, 0, fmt::format("The server returned {}{}", http::status_text(status), detail));
}

// Logs the details and returns only what the page may act on. Transport and Parse errors lose
// their own text here, so the log line is the one place that keeps it. The two sign-in kinds are
// not logged.
ErrorResponse to_error_response(const ApiError& error) {
    const std::string& host = service_host();
    auto with = [](ErrorCode c) { return ErrorResponse{c, fmt_error_code(c)}; };
    switch (error.kind) {
        case ApiError::Kind::Status: {
            vlog::error(kApiTarget, "{} returned {}: {}", host, error.status, error.text);
            nlohmann::json j = {{"error_code", error.error_code}, {"message", error.text}};
            // Passes code and message through the same reader that handles error bodies, so the
            // mapping from number to `ErrorCode` stays in one place. `j` is a named local so that
            // it outlives the value made from it.
            auto read = read_error_response(util::jdec::Value(j));
            if (read) return std::move(*read);
            return with(ErrorCode::Unauthorized);
        }
        case ApiError::Kind::Tool:
            vlog::error(kApiTarget, "{} tool error: {}", host, error.text);
            return with(ErrorCode::ParseError);
        case ApiError::Kind::Transport:
            vlog::error(kApiTarget, "{} request to {} failed: {}", host, error.host, error.source.text());
            return with(ErrorCode::NetworkError);
        case ApiError::Kind::Parse:
            vlog::error(kApiTarget, "{} response parse failed: {}", host, error.text);
            return with(ErrorCode::ParseError);
        case ApiError::Kind::Unauthorized:
        case ApiError::Kind::NotAuthenticated: return with(ErrorCode::Unauthorized);
    }
    return with(ErrorCode::Unknown);
}

// Gives both sign-in kinds one sentence without the terminal command that `display` mentions; the
// other kinds share its wording.
std::string api_error_text(const ApiError& error) {
    if (error.kind == ApiError::Kind::Unauthorized || error.kind == ApiError::Kind::NotAuthenticated)
        return "your session has expired, sign in again";
    return error.display();
}

}  // namespace service
