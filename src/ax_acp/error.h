// Errors of the agent core: a message with an optional chain of causes, and the
// failure of a model-service endpoint, whose text the front end recognises.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace ax_acp {

// The reason phrase of an HTTP status outside 200..299; empty when it has none.
std::string_view reason_phrase(std::uint16_t status);

// A model-service endpoint that answered with a failure status.
struct EndpointError {
    std::string source_name;  // "LLM endpoint" or "models endpoint"
    std::uint16_t status = 0;
    std::string message;

    // "{source} returned {code} {reason}: {message}".
    std::string text() const;
};

class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    static Error endpoint(EndpointError e);
    // The error answer of a protocol peer: its text and its JSON-RPC code.
    static Error rpc(int code, std::string message);

    // A new error naming the step, with this one as its cause.
    Error context(std::string message) const&;
    Error context(std::string message) &&;

    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }
    const EndpointError* endpoint_error() const { return endpoint_ ? &*endpoint_ : nullptr; }
    // The JSON-RPC code of a peer's error answer; none for every other error.
    std::optional<int> rpc_code() const { return rpc_code_; }
    // The message followed by each cause's message, each after ": ".
    std::string chain_text() const;

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
    std::optional<EndpointError> endpoint_;
    std::optional<int> rpc_code_;
};

template <class T>
using Result = util::Expected<T, Error>;
using Status = util::Expected<void, Error>;

inline util::Unexpected<Error> fail(std::string message) { return util::unexpected(Error(std::move(message))); }
inline util::Unexpected<Error> fail(Error e) { return util::unexpected(std::move(e)); }

}  // namespace ax_acp
