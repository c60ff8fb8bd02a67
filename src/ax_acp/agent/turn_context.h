// What a turn and its tool calls know of their prompt and session, the result of one
// tool run, and the "tool_call_update" notification every tool may send.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ax_acp/agent/cancel.h"
#include "ax_acp/agent/connection.h"
#include "ax_acp/error.h"

namespace ax_acp {

struct McpBridge;

// Tool names the user answered "Always allow" or "Always reject" for.
struct PermissionSet {
    bool contains(const std::string& name) const {
        std::lock_guard lock(mu);
        return names.count(name) != 0;
    }
    void insert(const std::string& name) {
        std::lock_guard lock(mu);
        names.insert(name);
    }

private:
    mutable std::mutex mu;
    std::set<std::string> names;
};

struct TurnContext {
    std::filesystem::path cwd;
    std::vector<std::filesystem::path> roots;
    std::optional<nlohmann::ordered_json> client_init;  // the stored initialize request
    std::chrono::seconds command_timeout{120};
    std::shared_ptr<ClientConnection> connection;
    std::string session_id;
    CancelToken cancel;
    std::shared_ptr<std::atomic<bool>> auto_approve = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<PermissionSet> always_allowed = std::make_shared<PermissionSet>();
    std::shared_ptr<PermissionSet> always_rejected = std::make_shared<PermissionSet>();
    std::shared_ptr<McpBridge> mcp;
};

struct ToolOutput {
    std::string text;                           // what the model gets back
    std::vector<nlohmann::ordered_json> content;  // ToolCallContent items the client shows
    std::vector<std::filesystem::path> paths;   // files the tool touched
    bool failed = false;

    // One text content item holding `text`.
    static ToolOutput from_text(std::string text, bool failed);
    static ToolOutput error(std::string text) { return from_text(std::move(text), true); }
};

// A ToolCallContent item of kind "content" holding a text block.
nlohmann::ordered_json text_tool_content(const std::string& text);

// One "tool_call_update" for `tool_call_id` with the given fields (absent stay absent).
Status send_session_update(const TurnContext& ctx, std::string_view tool_call_id, const nlohmann::ordered_json& fields);

}  // namespace ax_acp
