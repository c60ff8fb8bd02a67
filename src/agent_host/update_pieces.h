// A text chunk too large for one frame of the window goes to the page as consecutive
// updates of the same kind, each holding at most kUpdatePieceBytes of its text, cut
// between characters: the page joins chunks of one message in order, so it shows the
// same text, and the window can hand it over a frame at a time.
#pragma once

#include <cstddef>
#include <vector>

#include <nlohmann/json.hpp>

namespace agent_host {

inline constexpr std::size_t kUpdatePieceBytes = std::size_t{256} << 10;

// The session-update payload {sessionId, update, ...} as the updates to send: itself,
// or, for a text "agent_message_chunk", "agent_thought_chunk" or "user_message_chunk"
// longer than `max_bytes`, one copy per piece of its text.
std::vector<nlohmann::ordered_json> update_pieces(nlohmann::ordered_json payload,
                                                  std::size_t max_bytes = kUpdatePieceBytes);

}  // namespace agent_host
