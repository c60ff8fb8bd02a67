// The Brelmont cloud API's client: addresses by environment with the client
// identification in every query, the OAuth consent addresses, the connectivity
// probe, and the general request routine that turns a reply into a record or an
// `ErrorResponse`. Every request runs on a new HTTP client of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include "http/client.h"
#include "service/api_client.h"
#include "service/error_code.h"
#include "util/expected.h"
#include "util/json_decode.h"

namespace service {

enum class ClientKind { Cli = 0, VorelApp = 1, ZenthorApp = 2, Web = 3 };
const char* client_kind_text(ClientKind kind);

struct ClientIdentity {
    ClientKind kind = ClientKind::Cli;
    std::string secret;
    // "cli" with the configured client secret: what every request here presents.
    static ClientIdentity application();
};

// application/x-www-form-urlencoded: A-Za-z0-9*-._ kept, space to "+", every other
// byte to "%XX" in upper case.
std::string form_encode(std::string_view text);

class UrlBuilder {
public:
    void set_scheme(std::string scheme) { scheme_ = std::move(scheme); }
    void set_host(std::string host) { host_ = std::move(host); }
    // Added unescaped: a "/" inside adds a level.
    void push_path_segment(std::string segment) { path_.push_back(std::move(segment)); }
    // A name added twice keeps the last value.
    void add_query_param(std::string name, std::string value) { query_[std::move(name)] = std::move(value); }
    std::string build_url() &&;

private:
    std::string scheme_, host_;
    std::vector<std::string> path_;
    std::unordered_map<std::string, std::string> query_;
};

std::string api_scheme(Environment env);
std::string api_host(Environment env);
UrlBuilder client_url(Environment env, const ClientIdentity& identity);

std::string reset_password_url(Environment env, const ClientIdentity& id);
std::string account_status_url(Environment env, const ClientIdentity& id, const std::string& email);
std::string resend_reset_password_instructions_url(Environment env, const ClientIdentity& id);
std::string projects_url(Environment env, const ClientIdentity& id);
std::string project_url(Environment env, const ClientIdentity& id, const std::string& project_id);
std::string project_deployment_url(Environment env, const ClientIdentity& id, const std::string& project_id);
std::string frontend_apps_url(Environment env, const ClientIdentity& id, const std::string& project_id);

// The consent addresses; values inserted as given.
std::string authorize_url_google(const std::string& client_id, const std::string& redirect_uri);
std::string authorize_url_apple(const std::string& client_id, const std::string& redirect_uri,
                                std::optional<std::string> state);

// A GET to the DNS-over-HTTPS endpoint's root: true for a status 200 to 299.
asio::awaitable<bool> check_internet_connection();

// The general request routine up to the body of a success (200 or 201), which it
// answers as text; every failure is already logged and mapped.
asio::awaitable<util::Expected<std::string, ErrorResponse>> send_project_request_text(http::Request request);

// The routine with its last step: the success body decoded as T.
ErrorResponse project_parse_failure(const util::jdec::DecodeError& e);

template <class T>
asio::awaitable<util::Expected<T, ErrorResponse>> send_project_request(http::Request request) {
    auto text = co_await send_project_request_text(std::move(request));
    if (!text) co_return util::unexpected(std::move(text).error());
    auto decoded = util::jdec::decode_text<T>(*text);
    if (!decoded) co_return util::unexpected(project_parse_failure(decoded.error()));
    co_return std::move(*decoded);
}

// A reply's body read whole and decoded by its charset; nullopt when it could not be
// received. Logs "Failed to get response body: {}" then.
asio::awaitable<std::optional<std::string>> read_cloud_body(http::StreamedResponse& reply);

// Settings of the HTTP clients made per request.
http::Options cloud_http_options();

}  // namespace service
