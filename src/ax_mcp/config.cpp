/*
 * Turns one JSON entry of a session's server list into a typed stdio or HTTP description. An entry
 * without a string `type` is read as stdio, `http` selects the HTTP form, and other types are
 * logged and skipped. The helpers report a wrong shape as nullopt, so a single malformed field
 * rejects the whole entry.
 */
#include "ax_mcp/config.h"

#include "log/log.h"

namespace ax_mcp {
namespace {

// Null, which the callers pass for a missing list, gives an empty result, while a malformed
// element gives nullopt, so absent and wrong stay distinct. Order and duplicate names are kept.
std::optional<std::vector<std::pair<std::string, std::string>>> pairs(const Json& list) {
    std::vector<std::pair<std::string, std::string>> out;
    if (list.is_null()) return out;
    if (!list.is_array()) return std::nullopt;
    for (const auto& e : list) {
        if (!e.is_object() || !e.contains("name") || !e["name"].is_string() || !e.contains("value") ||
            !e["value"].is_string())
            return std::nullopt;
        out.emplace_back(e["name"].get<std::string>(), e["value"].get<std::string>());
    }
    return out;
}

std::optional<std::string> text(const Json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

const std::string& server_name(const McpServerConfig& config) {
    return std::visit([](const auto& s) -> const std::string& { return s.name; }, config);
}

std::optional<McpServerConfig> accept_mcp_server(const Json& entry) {
    auto unsupported = [] {
        vlog::info("ax_mcp", "ignoring MCP server of an unsupported transport");
        return std::nullopt;
    };
    if (!entry.is_object()) return unsupported();
    auto type = text(entry, "type");
    auto name = text(entry, "name");
    // A `type` that is present but not a string also takes this branch, because text() answers
    // nullopt for it.
    if (!type) {
        auto command = text(entry, "command");
        auto env = pairs(entry.value("env", Json(nullptr)));
        Json args = entry.value("args", Json::array());
        if (!name || !command || !env || !args.is_array()) return unsupported();
        StdioServer s{*name, *command, {}, std::move(*env)};
        for (const auto& a : args) {
            if (!a.is_string()) return unsupported();
            s.args.push_back(a.get<std::string>());
        }
        return s;
    }
    if (*type == "http") {
        auto url = text(entry, "url");
        auto headers = pairs(entry.value("headers", Json(nullptr)));
        if (!name || !url || !headers) return unsupported();
        return HttpServer{*name, *url, std::move(*headers), std::nullopt};
    }
    return unsupported();
}

}  // namespace ax_mcp
