// The agent's file requests to the host (fs/read_text_file, fs/write_text_file): a
// text file is read or written only when its path lies beneath the roots of the live
// session the request names, and it is opened beneath the root's descriptor.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "agent_host/agent_client.h"
#include "jsonrpc/error.h"

namespace agent_host {

// The roots of a live session, or nothing when the client holds no such session.
using SessionLookup = std::function<std::optional<SessionRoots>(const std::string& session_id)>;

// The answer to fs/read_text_file: the whole text, or the lines from `line` (1-based)
// up to `limit` of them.
jsonrpc::Result read_session_file(const SessionLookup& roots_of, const Json& params);
// The answer to fs/write_text_file: an empty object once the text is written.
jsonrpc::Result write_session_file(const SessionLookup& roots_of, const Json& params);

// A text member of the request's parameters, or null.
const std::string* text_param(const Json& params, const char* key);

}  // namespace agent_host
