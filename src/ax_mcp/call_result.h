// Whether a tools/call answer has the shape of the protocol's tool-call result, as
// the MCP SDK's own client reads it: an object whose `content` (a list, empty when
// absent) holds text, image, audio, resource_link and resource items with their
// required members, `structuredContent` an object, `isError` a boolean, and every
// optional member, when present, of its own type (null is not absent).
#pragma once

#include "ax_mcp/config.h"

namespace ax_mcp {

bool is_call_tool_result(const Json& result);

}  // namespace ax_mcp
