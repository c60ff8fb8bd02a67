/*
 * Fills the identity records by position, so each list must keep to the order of the members in
 * AgentInfo.
 */
#include "ax_acp/agent/profile.h"

namespace ax_acp {

AgentInfo vorel_agent_info() {
    return {"vorel-agent", "Vorel Code", "1.7.4", "VOREL_AGENT", "vorel-agent", "velt-nova"};
}
AgentInfo velt_agent_info() { return {"velt-code", "Velt Code", "1.1.1", "VELT_CODE", "veltcode", "velt-kkk"}; }
AgentInfo claude_agent_info() {
    return {"claude", "Claude", "1.4.1", "AX_CLAUDE", "axclaude", "claude-sonnet-5-5"};
}

}  // namespace ax_acp
