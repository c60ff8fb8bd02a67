/*
 * Builds JSON-RPC errors and converts them to and from the wire object and to text for display.
 * The factories pair a fixed code and message with data that varies; never_received() and
 * too_large() go through internal_error(), so they differ only in data. from_json() turns a
 * malformed object into an internal error of its own.
 */
#include "jsonrpc/error.h"

#include <fmt/format.h>

namespace jsonrpc {

Error Error::parse_error(std::optional<Json> data) { return {kParseError, "Parse error", std::move(data)}; }
Error Error::invalid_request(std::optional<Json> data) { return {kInvalidRequest, "Invalid request", std::move(data)}; }
Error Error::method_not_found(std::string_view method) {
    Json data = Json::object();
    data["method"] = method;
    return {kMethodNotFound, "Method not found", std::move(data)};
}
Error Error::invalid_params(std::string text) { return {kInvalidParams, "Invalid params", Json(std::move(text))}; }
Error Error::internal_error(std::optional<Json> data) { return {kInternalError, "Internal error", std::move(data)}; }
Error Error::never_received(std::string_view method) {
    return internal_error(Json(fmt::format("response to `{}` never received: oneshot canceled", method)));
}

std::string Error::too_large_text(std::size_t limit) {
    return fmt::format("message larger than the limit of {} bytes", limit);
}
Error Error::too_large(std::size_t limit) { return internal_error(Json(too_large_text(limit))); }

Json Error::to_json() const {
    Json j = Json::object();
    j["code"] = code;
    j["message"] = message;
    // Absent data is left out, while a present JSON null is written as null; from_json() keeps the
    // same difference.
    if (data) j["data"] = *data;
    return j;
}

Error Error::from_json(const Json& j) {
    if (!j.is_object()) return internal_error(Json("the peer sent an error that is not an object"));
    auto code = j.find("code");
    auto message = j.find("message");
    // The end checks come first, so a missing member is not read. A code such as -32603.0 is a
    // float and is refused too.
    if (code == j.end() || !code->is_number_integer() || message == j.end() || !message->is_string())
        return internal_error(Json("the peer sent an error without a code or message"));
    Error e{code->get<int>(), message->get<std::string>(), std::nullopt};
    if (auto d = j.find("data"); d != j.end()) e.data = *d;
    return e;
}

std::string Error::display() const {
    if (!data) return message;
    if (data->is_string()) return message + ": " + data->get<std::string>();
    // The replace handler puts U+FFFD for invalid UTF-8, where the default one would throw.
    return message + ": " + data->dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace jsonrpc
