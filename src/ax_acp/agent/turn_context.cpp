/*
 * Shapes tool output and tool progress as JSON for the client. A tool's text becomes a content
 * item, and later changes to its call travel through send_update, whose Status goes back to the
 * caller.
 */
#include "ax_acp/agent/turn_context.h"

namespace ax_acp {

using json = nlohmann::ordered_json;

Status send_update(ClientConnection& conn, std::string_view session_id, json update) {
    json params;
    params["sessionId"] = std::string(session_id);
    params["update"] = std::move(update);
    return conn.notify("session/update", std::move(params));
}

json text_tool_content(const std::string& text) {
    json block;
    block["type"] = "text";
    block["text"] = text;
    json item;
    item["type"] = "content";
    item["content"] = std::move(block);
    return item;
}

ToolOutput ToolOutput::from_text(std::string text, bool failed) {
    ToolOutput out;
    // The item takes its own copy of the text, so it must be built before the string is moved
    // away.
    out.content.push_back(text_tool_content(text));
    out.text = std::move(text);
    out.failed = failed;
    return out;
}

Status send_session_update(const TurnContext& ctx, std::string_view tool_call_id, const json& fields) {
    json update;
    update["sessionUpdate"] = "tool_call_update";
    update["toolCallId"] = std::string(tool_call_id);
    if (fields.is_object()) {
        // Copied after the two fixed keys, so a field with the same name replaces them.
        for (const auto& [k, v] : fields.items()) update[k] = v;
    }
    return send_update(*ctx.connection, ctx.session_id, std::move(update));
}

}  // namespace ax_acp
