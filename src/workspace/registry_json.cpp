// The registry's records as JSON, both ways, from their field lists: strict reading of
// `workspace.json` (unknown keys are ignored, while a duplicate key, a missing required
// field, a wrong JSON type or an unknown `kind` refuse the whole file) and writing of
// the file and of the answers.
#include <string>

#include "util/json_decode.h"
#include "util/json_encode.h"
#include "workspace/registry.h"

namespace workspace {

namespace jdec = util::jdec;
namespace jenc = util::jenc;

jdec::Status decode_value(const jdec::Value& v, Remote& out) { return jdec::decode_fields(v, "struct Remote", out); }

// Tagged by `kind`, which may stand anywhere among the location's members.
jdec::Status decode_value(const jdec::Value& v, Location& out) {
    if (!v.is_object()) return util::unexpected(jdec::invalid_type(v, "internally tagged enum Location"));
    std::optional<jdec::Value> kind;
    for (const auto& m : v.members()) {
        if (m.key != "kind") continue;
        if (kind) return util::unexpected(m.error("duplicate field `kind`"));
        kind = m.value;
    }
    if (!kind) return util::unexpected(jdec::missing_field("kind", v));
    static const std::vector<std::string_view> kKinds = {"managed", "linked"};
    if (kind->type() != jdec::Type::String)
        return util::unexpected(jdec::invalid_type(*kind, "variant identifier"));
    const std::string_view tag = kind->get_string();
    if (tag == "managed") {
        Location::Managed m;
        if (auto st = jdec::decode_fields(v, "struct variant Location::Managed", m); !st) return st;
        out.value = std::move(m);
        return {};
    }
    if (tag == "linked") {
        Location::Linked l;
        if (auto st = jdec::decode_fields(v, "struct variant Location::Linked", l); !st) return st;
        out.value = std::move(l);
        return {};
    }
    return util::unexpected(jdec::unknown_variant(tag, kKinds, *kind));
}

void encode_value(jenc::Writer& w, const Location& location) {
    w.begin_object();
    w.key("kind");
    if (const auto* m = location.as_managed()) {
        w.string("managed");
        jenc::encode_fields(w, *m);
    } else {
        w.string("linked");
        jenc::encode_fields(w, *location.as_linked());
    }
    w.end_object();
}

jdec::Status decode_value(const jdec::Value& v, WorkspaceRepo& out) {
    return jdec::decode_fields(v, "struct WorkspaceRepo", out);
}

jdec::Status decode_value(const jdec::Value& v, Registry& out) { return jdec::decode_fields(v, "struct Registry", out); }

util::Expected<Registry, std::string> decode_registry(std::string_view text) {
    // The file is plain UTF-8 JSON: a byte-order mark is not whitespace and refuses it.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return util::unexpected(std::string("expected value at line 1 column 1"));
    auto decoded = jdec::decode_text<Registry>(text);
    if (!decoded) return util::unexpected(decoded.error().text());
    return std::move(decoded).value();
}

std::string encode_registry(const Registry& registry) { return jenc::to_text(registry, jenc::Style::Pretty); }

std::string to_json(const WorkspaceEntryView& view) { return jenc::to_text(view); }

std::string to_json(const std::vector<WorkspaceEntryView>& views) { return jenc::to_text(views); }

std::string to_json(const std::optional<WorkspaceEntryView>& view) { return jenc::to_text(view); }

}  // namespace workspace
