// The product service's client: one shared HTTP client for the run, a light client
// value per command call (environment and optional bearer token), requests under
// "/api/v1", replies read as JSON records, and the client's error `ApiError` with
// its mapping to the `ErrorResponse` the page receives.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "command/arg_types.h"
#include "http/client.h"
#include "service/error_code.h"
#include "service/hosted_records.h"
#include "util/expected.h"
#include "util/json_decode.h"

namespace service {

// "Dev" or "Production", the `env` argument of every service command.
using Environment = command::Environment;

struct ApiError {
    enum class Kind { Unauthorized, NotAuthenticated, Status, Tool, Transport, Parse };
    Kind kind = Kind::Unauthorized;
    std::uint16_t status = 0;   // Status
    std::int32_t error_code = 0;  // Status
    std::string text;           // Status: the message; Tool and Parse: their text
    std::string host;           // Transport: the client's origin
    http::Error source;         // Transport

    static ApiError unauthorized() { return {}; }
    static ApiError status_error(std::uint16_t s, std::int32_t code, std::string message);
    static ApiError parse(std::string text);
    static ApiError transport(std::string host, http::Error source);

    std::string display() const;
    std::string debug() const;
};

template <class T>
using ApiResult = util::Expected<T, ApiError>;

struct ApiClient {
    std::string api_base;
    std::string origin;
    std::optional<std::string> client_name;
    std::optional<std::string> token;
    std::shared_ptr<http::Client> http;
    bool production = false;
};

// The origin of an environment: "http://127.0.0.1:3000" or the service origin.
std::string service_origin_for(Environment env);

ApiClient api_client(Environment env, std::optional<std::string> token);
// The same for an origin given directly; tests reach a fake on a free port with it.
ApiClient api_client_for_origin(std::string origin, Environment env, std::optional<std::string> token);

http::Request build_request(const ApiClient& client, http::Method method, std::string_view path);
// Sets a JSON body with its content type.
void set_json_body(http::Request& request, std::string json);

// A reply whose body has been read as far as it could be: a body that could not be
// read counts as empty text.
struct Reply {
    int status = 0;
    http::Headers headers;
    std::string body;
};

asio::awaitable<ApiResult<Reply>> send_request(const ApiClient& client, http::Request request);
asio::awaitable<ApiResult<void>> execute_request(const ApiClient& client, http::Request request);
asio::awaitable<ApiResult<void>> send_without_reply(const ApiClient& client, std::string_view path);

// GET "repos": the account's hosted repositories.
asio::awaitable<ApiResult<std::vector<Repository>>> list_repos_request(const ApiClient& client);

// The reply step: a record on a status 200 to 299, else the status's error.
template <class T>
ApiResult<T> read_json(const Reply& reply);

ApiError error_from_response(std::uint16_t status, std::string_view body);
ErrorResponse to_error_response(const ApiError& error);
std::string api_error_text(const ApiError& error);

// ---- implementation of the template ----

ApiError parse_failure(const util::jdec::DecodeError& e, std::string_view body);

template <class T>
ApiResult<T> read_json(const Reply& reply) {
    if (reply.status < 200 || reply.status > 299)
        return util::unexpected(error_from_response(static_cast<std::uint16_t>(reply.status), reply.body));
    auto decoded = util::jdec::decode_text<T>(reply.body);
    if (!decoded) return util::unexpected(parse_failure(decoded.error(), reply.body));
    return std::move(*decoded);
}

}  // namespace service
