// Strict reading of `workspace.json` through the shared record decoder: unknown keys
// are ignored, while a duplicate key, a missing required field, a wrong JSON type or
// an unknown `kind` refuse the whole file.
#include <set>
#include <string>

#include "util/json_decode.h"
#include "workspace/registry.h"

namespace workspace {

namespace jdec = util::jdec;

jdec::Status decode_value(const jdec::Value& v, Remote& out) {
    return jdec::decode_record(v, "struct Remote",
                               {jdec::field("host", out.host), jdec::field("full_name", out.full_name),
                                jdec::field("web_url", out.web_url)});
}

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
        if (auto st = jdec::decode_record(v, "struct variant Location::Managed", {jdec::field("slug", m.slug)}); !st)
            return st;
        out.value = std::move(m);
        return {};
    }
    if (tag == "linked") {
        Location::Linked l;
        if (auto st = jdec::decode_record(v, "struct variant Location::Linked",
                                          {jdec::field("path", l.path), jdec::field("bookmark", l.bookmark)});
            !st)
            return st;
        out.value = std::move(l);
        return {};
    }
    return util::unexpected(jdec::unknown_variant(tag, kKinds, *kind));
}

jdec::Status decode_value(const jdec::Value& v, WorkspaceRepo& out) {
    return jdec::decode_record(v, "struct WorkspaceRepo",
                               {jdec::field("id", out.id), jdec::field("name", out.name),
                                jdec::field("location", out.location), jdec::field("remote", out.remote),
                                jdec::field("added_at", out.added_at),
                                jdec::field("last_opened_at", out.last_opened_at)});
}

jdec::Status decode_value(const jdec::Value& v, Registry& out) {
    return jdec::decode_record(v, "struct Registry", {jdec::field_or_default("repos", out.repos)});
}

util::Expected<Registry, std::string> decode_registry(std::string_view text) {
    // The file is plain UTF-8 JSON: a byte-order mark is not whitespace and refuses it.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return util::unexpected(std::string("expected value at line 1 column 1"));
    auto decoded = jdec::decode_text<Registry>(text);
    if (!decoded) return util::unexpected(decoded.error().text());
    return std::move(decoded).value();
}

}  // namespace workspace
