// The agent's side of its client connection as the core uses it: notifications are
// handed over at once (failing only when the connection cannot take them), requests
// are awaited until their answer comes.
#pragma once

#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ax_acp/error.h"

namespace ax_acp {

// An error answer of the peer to a request.
struct PeerError {
    int code = 0;
    std::string message;
    std::optional<nlohmann::ordered_json> data;
};

class ClientConnection {
public:
    virtual ~ClientConnection() = default;
    // Takes `params` by value, so a caller that is done with them moves them in and
    // the stream's updates are not copied on their way out.
    virtual Status notify(std::string_view method, nlohmann::ordered_json params) = 0;
    // The result, or an error whose text is the peer's error (or the transport's).
    virtual asio::awaitable<Result<nlohmann::ordered_json>> request(std::string_view method,
                                                                    const nlohmann::ordered_json& params) = 0;
};

// Sends one "session/update" notification {"sessionId", "update"}.
Status send_update(ClientConnection& conn, std::string_view session_id, nlohmann::ordered_json update);

}  // namespace ax_acp
