// The client's declared abilities that decide, call by call, whether a tool works
// through the client or on the local disk and processes. A capability counts only
// when the client's initialize request sets it to JSON true.
#pragma once

#include "ax_acp/agent/turn_context.h"

namespace ax_acp {

struct ClientCapabilities {
    bool read_text_file = false;
    bool write_text_file = false;
    bool terminal = false;
};

ClientCapabilities client_capabilities(const TurnContext& ctx);

}  // namespace ax_acp
