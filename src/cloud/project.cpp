/*
 * Decodes the project records and prints a project in debug form. The field decoder asks
 * field_mode how to treat a field, which decides whether a missing one is tolerated.
 */
#include "cloud/project.h"

#include <array>

#include <nlohmann/json.hpp>

#include "cloud/debug_form.h"
#include "util/json_decode.h"

namespace cloud {

using util::jdec::Status;
using util::jdec::Value;

// The text is dumped compactly, with non-ASCII characters left as they are and invalid UTF-8
// replaced, since a strict dump would throw.
Status decode_value(const Value& v, JsonObjectText& out) {
    if (!v.is_object()) return util::unexpected(util::jdec::invalid_type(v, "a map"));
    // Depth is checked before the conversion and the dump, so neither runs on an object nested
    // past the parser's default limit.
    if (v.nests_deeper_than(util::jdec::ParseLimits{}.recursion_limit))
        return util::unexpected(v.error("recursion limit exceeded"));
    // A repeated key keeps its last value.
    out.json = v.to_ordered_json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return {};
}

util::jdec::FieldMode field_mode(const Project&, std::string_view name) {
    static constexpr std::array<std::string_view, 8> kDefaults = {
        "tenant_id", "name", "runner", "deployment_method", "created_at", "updated_at", "port", "install_command"};
    if (name == "pm2_env") return util::jdec::FieldMode::KeepOmitWhenEmpty;
    for (auto d : kDefaults)
        if (d == name) return util::jdec::FieldMode::Keep;
    return util::jdec::FieldMode::Plain;
}

Status decode_value(const Value& v, Project& out) {
    // Clears values left from an earlier decode, which defaulted fields would otherwise keep.
    out = Project{};
    return util::jdec::decode_fields(v, kProjectRecord, out);
}

std::string debug_text(const Project& p) { return debug_form("Project", p); }

Status decode_value(const Value& v, ProjectCreate& out) {
    return util::jdec::decode_fields(v, "struct ProjectCreate", out);
}

}  // namespace cloud
