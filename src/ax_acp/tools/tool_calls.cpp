/*
 * Writes assembled tool calls into conversation JSON and picks absolute paths out of a call's
 * arguments, as two independent helpers.
 */
#include "ax_acp/tools/tool_calls.h"

#include "ax_acp/workspace/paths.h"

namespace ax_acp {

using json = nlohmann::ordered_json;

void serialize_tool_calls(const std::vector<AssembledToolCall>& calls, json& out) {
    // Anything but an array is replaced by an empty one; an existing array keeps its entries.
    if (!out.is_array()) out = json::array();
    for (const auto& call : calls) {
        json entry;
        entry["id"] = call.id;
        entry["type"] = "function";
        json fn;
        fn["name"] = call.name;
        fn["arguments"] = call.arguments;
        entry["function"] = std::move(fn);
        if (call.extra_content) entry["extra_content"] = *call.extra_content;
        out.push_back(std::move(entry));
    }
}

std::optional<std::filesystem::path> first_absolute_path_arg(const json& args, std::span<const std::string_view> keys,
                                                             std::size_t& pos) {
    while (pos < keys.size()) {
        // `pos` advances before any test, so the caller can resume after a hit. With keys `path`,
        // `root` and arguments {"path":"a.txt","root":"/w"}, the first call returns /w with `pos`
        // at 2, and the next returns none.
        std::string_view key = keys[pos++];
        if (!args.is_object()) continue;
        auto it = args.find(std::string(key));
        if (it == args.end() || !it->is_string()) continue;
        const std::string& text = it->get_ref<const std::string&>();
        if (is_absolute_path(text)) return std::filesystem::path(text);
    }
    return std::nullopt;
}

}  // namespace ax_acp
