/*
 * Turns the tools of connected MCP servers into entries the model can call, and the servers'
 * answers back into text. collect_mcp_tools builds each entry under a name from mcp_tool_name and
 * stores it in the bridge's map, which find_mcp_tool and find_mcp_server search by that name. An
 * answer to tools/call goes through mcp_result_to_text, which checks its shape before reading it.
 * The bridge is plain data without a lock, so filling it must not overlap with other use.
 */
#include "ax_mcp/bridge.h"

#include <cmath>

#include <fmt/format.h>

#include "ax_mcp/call_result.h"
#include "log/log.h"
#include "util/json_text.h"

namespace ax_mcp {

McpBridge new_mcp_bridge(McpClientOptions options) { return McpBridge{std::move(options), {}, {}}; }

// An "_" in the input takes the same branch as a space, so no part contains "__", which
// mcp_tool_name uses as separator. For example " my__file.v2!" first gives "_my_file_v2_" and then
// "my_file_v2". Text without an ASCII letter, digit or "-" gives an empty string.
std::string sanitize_mcp_name_part(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        // One "_" per character, whatever its length in UTF-8.
        std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (std::isalnum(c) && c < 0x80) out += static_cast<char>(c);
        else if (c == '-') out += '-';
        else if (out.empty() || out.back() != '_') out += '_';  // runs collapse to one
        i += std::min(len, text.size() - i);
    }
    std::size_t start = out.find_first_not_of('_');
    if (start == std::string::npos) return {};
    std::size_t end = out.find_last_not_of('_');
    return out.substr(start, end - start + 1);
}

std::string mcp_tool_name(std::string_view server, std::string_view tool) {
    std::string name = "mcp__" + sanitize_mcp_name_part(server) + "__" + sanitize_mcp_name_part(tool);
    // The fixed pieces take 7 bytes, which leaves 57 for both parts. Cutting by bytes splits no
    // character because the parts are ASCII. Long names that agree in their first 64 bytes become
    // equal, and collect_mcp_tools then keeps the first.
    if (name.size() > 64) name.resize(64);
    return name;
}

// The first "__" ends the server part: "mcp__files__read_all" gives "files" and "read_all". A name
// cut so short that it lost the separator or the tool gives nullopt. Both views point into the
// text of `name`, which must outlive them.
std::optional<std::pair<std::string_view, std::string_view>> parse_mcp_tool_name(std::string_view name) {
    if (name.size() < 5 || name.substr(0, 5) != "mcp__") return std::nullopt;
    std::string_view rest = name.substr(5);
    auto sep = rest.find("__");
    if (sep == std::string_view::npos) return std::nullopt;
    auto server = rest.substr(0, sep);
    auto tool = rest.substr(sep + 2);
    if (server.empty() || tool.empty()) return std::nullopt;
    return std::pair{server, tool};
}

void collect_mcp_tools(McpBridge& bridge, std::shared_ptr<ConnectedServer> server) {
    for (const auto& t : server->tools) {
        std::string tool = t.value("name", "");
        std::string name = mcp_tool_name(server->name, tool);
        if (bridge.tools.count(name)) {
            vlog::warn("ax_mcp", "duplicate MCP tool name {}; keeping the first", name);
            continue;
        }
        Json description = t.value("description", Json(nullptr));
        Json parameters = t.contains("inputSchema") && t["inputSchema"].is_object() ? t["inputSchema"] : Json::object();
        if (!parameters.contains("type")) parameters["type"] = "object";
        bool read_only = false;
        if (auto a = t.find("annotations"); a != t.end() && a->is_object()) {
            auto hint = a->find("readOnlyHint");
            // A missing hint, or one that is not a boolean, leaves the tool marked as not
            // read-only.
            read_only = hint != a->end() && hint->is_boolean() && hint->get<bool>();
        }
        bridge.tools.emplace(name, BridgedTool{name, server->name, tool,
                                               fmt::format("[{} MCP server] {}", server->name,
                                                           description.is_string() ? description.get<std::string>() : ""),
                                               std::move(parameters), read_only, server});
    }
    // Comes after the loop, which still reads `server`. A server whose tools were all skipped is
    // kept too.
    bridge.servers.push_back(std::move(server));
}

const BridgedTool* find_mcp_tool(const McpBridge& bridge, std::string_view name) {
    auto it = bridge.tools.find(std::string(name));
    return it == bridge.tools.end() ? nullptr : &it->second;
}

std::shared_ptr<ConnectedServer> find_mcp_server(const McpBridge& bridge, std::string_view tool_name) {
    const BridgedTool* t = find_mcp_tool(bridge, tool_name);
    return t ? t->connection : nullptr;
}

std::vector<const BridgedTool*> mcp_tool_names(const McpBridge& bridge) {
    // The map's order is the byte order of the names.
    std::vector<const BridgedTool*> out;
    for (const auto& [name, tool] : bridge.tools) out.push_back(&tool);
    return out;
}

namespace {

// The text of one content item of a result of the protocol's shape.
std::string render_item(const Json& item) {
    const std::string& type = item.at("type").get_ref<const std::string&>();
    auto text = [&](const char* key) -> const std::string& { return item.at(key).get_ref<const std::string&>(); };
    if (type == "text") return text("text");
    if (type == "image") return fmt::format("[image: {}]", text("mimeType"));
    if (type == "audio") return fmt::format("[audio: {}]", text("mimeType"));
    if (type == "resource_link") return fmt::format("[resource: {}]", text("uri"));
    return "[embedded resource]";
}

McpCallOutput unexpected_response() { return McpCallOutput{std::string(kUnexpectedMcpResponse), std::nullopt, true}; }

}  // namespace

McpCallOutput mcp_result_to_text(Json result) {
    // render_item reads members with at() and get_ref, which throw on a missing member or a wrong
    // type, so this check has to come first.
    if (!is_call_tool_result(result)) return unexpected_response();
    McpCallOutput out;
    std::string joined;
    // No content is an empty list.
    if (auto content = result.find("content"); content != result.end()) {
        bool first = true;
        for (const auto& item : *content) {
            if (!first) joined += '\n';
            joined += render_item(item);
            first = false;
        }
    }
    if (auto s = result.find("structuredContent"); s != result.end()) out.structured_content = std::move(*s);
    // The test is on the joined text, not on the number of items: a single text item "" falls
    // through to the structured content or the placeholder, while two such items give "\n", which
    // is kept.
    if (!joined.empty()) out.text = std::move(joined);
    else if (out.structured_content) out.text = util::json_text(*out.structured_content);
    else out.text = "(no output)";
    auto e = result.find("isError");
    out.is_error = e != result.end() && e->get<bool>();
    return out;
}

std::string mcp_progress_text(const Json& params) {
    std::string text = "Working\u2026";
    if (auto m = params.find("message"); m != params.end() && m->is_string()) text = m->get<std::string>();
    auto total = params.find("total");
    auto progress = params.find("progress");
    // Progress 1 of total 8 is 12.5, which rounds to the even 12, so " (12%)" follows the message.
    // A total of 0 or less gives no percentage.
    if (total != params.end() && total->is_number() && total->get<double>() > 0 && progress != params.end() &&
        progress->is_number()) {
        // Rounded in floating point (halfway to even), then written with all its digits:
        // no integer type holds every value a server may send. Adding 0 turns -0 into 0.
        const double p = std::nearbyint(progress->get<double>() * 100.0 / total->get<double>()) + 0.0;
        // Huge values can overflow to infinity in the product; the text then stays without a
        // percentage.
        if (std::isfinite(p)) text += fmt::format(" ({:.0f}%)", p);
    }
    return text;
}

}  // namespace ax_mcp
