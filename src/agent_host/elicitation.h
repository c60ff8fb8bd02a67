// The agent's sign-in requests (elicitation): a URL-mode request for a web address
// opens that page with the default browser and is accepted once it opened; any other
// request is declined. Completions are only logged.
#pragma once

#include "agent_host/agent_client.h"

namespace agent_host {

// Registers the elicitation/create and elicitation/complete handlers on `conn`.
void register_elicitation(jsonrpc::Connection& conn, HostWindow window);

}  // namespace agent_host
