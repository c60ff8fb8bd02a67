// The JSON-RPC 2.0 error record ({code, message, data}) and its standard kinds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/expected.h"

namespace jsonrpc {

using Json = nlohmann::ordered_json;

struct Error {
    int code = 0;
    std::string message;
    std::optional<Json> data;

    static constexpr int kParseError = -32700;
    static constexpr int kInvalidRequest = -32600;
    static constexpr int kMethodNotFound = -32601;
    static constexpr int kInvalidParams = -32602;
    static constexpr int kInternalError = -32603;

    static Error parse_error(std::optional<Json> data = std::nullopt);
    static Error invalid_request(std::optional<Json> data = std::nullopt);
    // Data {"method": name}.
    static Error method_not_found(std::string_view method);
    // Data: the decoder's text.
    static Error invalid_params(std::string text);
    static Error internal_error(std::optional<Json> data = std::nullopt);
    // The internal error a request gets when its answer can no longer arrive.
    static Error never_received(std::string_view method);
    // The internal error a request gets when its answer came in a message over the
    // size limit and was dropped.
    static Error too_large(std::size_t limit);
    // "message larger than the limit of N bytes".
    static std::string too_large_text(std::size_t limit);

    Json to_json() const;
    // Reads an error object as a peer sent it; a malformed one becomes an internal
    // error that says so.
    static Error from_json(const Json& j);
    // "message", then ": " and the data (a string as it is, anything else as
    // indented JSON) when there is data.
    std::string display() const;

    bool operator==(const Error&) const = default;
};

using Result = util::Expected<Json, Error>;

}  // namespace jsonrpc
