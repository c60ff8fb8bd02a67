// A group of model-callable tools. A session's sets form an ordered list; a tool
// name belongs to the first set whose `handles` answers true.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ax_acp/agent/turn_context.h"
#include "ax_acp/error.h"

namespace ax_acp {

struct SessionRoots {
    const std::filesystem::path& cwd;
    const std::vector<std::filesystem::path>& roots;
};

struct ToolCallLocation {
    std::filesystem::path path;
    std::optional<std::uint64_t> line;
};

struct ToolCallDescription {
    std::string title;
    std::string kind = "other";  // the protocol's tool kind
    std::vector<ToolCallLocation> locations;
};

nlohmann::ordered_json location_json(const ToolCallLocation& loc);

class ToolSet {
public:
    virtual ~ToolSet() = default;
    virtual std::vector<nlohmann::ordered_json> definitions() const = 0;
    virtual bool handles(std::string_view name) const = 0;
    virtual ToolCallDescription describe(std::string_view name, const nlohmann::ordered_json& args,
                                         const SessionRoots& roots) const = 0;
    // Runs when first awaited; the caller keeps the set, context, id and name alive.
    virtual asio::awaitable<Result<ToolOutput>> call(const TurnContext& ctx, std::string tool_call_id,
                                                     std::string name, nlohmann::ordered_json args) const = 0;
};

// {"type":"function","function":{"name","description","parameters"}}
nlohmann::ordered_json build_tool_definition(std::string_view name, std::string_view description,
                                             nlohmann::ordered_json parameters);

}  // namespace ax_acp
