/*
 * Reads the client's initialize request anew on each call and reduces it to three booleans, which
 * stay false when a level is missing or has another type.
 */
#include "ax_acp/tools/client_capabilities.h"

namespace ax_acp {

namespace {

bool flag(const nlohmann::ordered_json& obj, const char* key) {
    if (!obj.is_object()) return false;
    auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

const nlohmann::ordered_json& member(const nlohmann::ordered_json& obj, const char* key) {
    // One lasting null value, returned by reference, lets lookups be chained: without
    // "clientCapabilities", `fs` is null too and flag answers false.
    static const nlohmann::ordered_json none;
    if (!obj.is_object()) return none;
    auto it = obj.find(key);
    return it == obj.end() ? none : *it;
}

}  // namespace

ClientCapabilities client_capabilities(const TurnContext& ctx) {
    ClientCapabilities out;
    if (!ctx.client_init) return out;
    const auto& caps = member(*ctx.client_init, "clientCapabilities");
    const auto& fs = member(caps, "fs");
    out.read_text_file = flag(fs, "readTextFile");
    out.write_text_file = flag(fs, "writeTextFile");
    out.terminal = flag(caps, "terminal");
    return out;
}

}  // namespace ax_acp
