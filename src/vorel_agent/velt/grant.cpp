/*
 * Decodes the service's reply into a grant and keeps the sign-in on disk. The visit_fields
 * overloads tell the shared decoder which fields to fill. Saving puts the provider, key and model
 * into the env text found in the data directory and writes the token, e-mail, org and app to a
 * separate session file. Clearing covers each candidate env file, not just the one that saving
 * writes, and takes out those settings together with OPENAI_API_KEY.
 */
#include "vorel_agent/velt/grant.h"

#include <cerrno>

#include "ax_acp/agent/profile.h"
#include "ax_acp/llm/settings.h"
#include "util/json_decode.h"
#include "util/json_text.h"
#include "util/os_error.h"
#include "util/utf8.h"
#include "vorel_agent/common/private_files.h"

namespace vorel_agent::velt {

namespace fs = std::filesystem;
namespace jdec = util::jdec;

template <class F>
void visit_fields(Named& n, F&& f) {
    f("id", n.id);
    f("name", n.name);
}

// The names are the reply's JSON keys. A reply may also be a plain array of values, which can only
// be matched by position, so the order of these calls matters too.
template <class F>
void visit_fields(Grant& g, F&& f) {
    f("key", g.key);
    f("user_token", g.user_token);
    f("email", g.email);
    f("org", g.org);
    f("app", g.app);
    // A reply without this field still decodes; the list stays empty and grant_model then picks
    // the default model.
    f("cloud_models", g.cloud_models, jdec::keep_when_absent);
}

jdec::Status decode_value(const jdec::Value& v, Named& out) { return jdec::decode_fields(v, "struct Named", out); }
jdec::Status decode_value(const jdec::Value& v, Grant& out) { return jdec::decode_fields(v, "struct Grant", out); }

namespace {

// Built on first use and kept for the life of the process, so references into it stay valid.
const ax_acp::AgentInfo& velt_info() {
    static const ax_acp::AgentInfo info = ax_acp::velt_agent_info();
    return info;
}

std::string store_error(const std::string& why) { return "could not store the sign-in: " + why; }

nlohmann::ordered_json named_json(const std::optional<Named>& n) {
    // An absent org or app is written as an explicit null, so the session file has the same keys
    // for every grant.
    if (!n) return nullptr;
    return {{"id", n->id}, {"name", n->name}};
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

util::Expected<Grant, std::string> grant_from_json(const nlohmann::ordered_json& j) {
    auto g = jdec::decode<Grant>(jdec::Value(j));
    if (!g) return util::unexpected(g.error().text());
    return std::move(*g);
}

// With the default "velt-kkk", the list {"m1", "velt-kkk"} gives "velt-kkk" although it comes
// second, while {"m1", "m2"} gives "m1".
std::string grant_model(const Grant& grant) {
    const std::string& fallback = velt_info().default_model;
    if (grant.cloud_models.empty()) return fallback;
    for (const auto& m : grant.cloud_models) {
        if (m == fallback) return fallback;
    }
    return grant.cloud_models.front();
}

std::string session_json_text(const Grant& grant) {
    nlohmann::ordered_json j = {{"user_token", grant.user_token},
                                {"email", grant.email ? nlohmann::ordered_json(*grant.email) : nullptr},
                                {"org", named_json(grant.org)},
                                {"app", named_json(grant.app)}};
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The checks on the key, the model and the old env text all come before the first change on disk,
// so a grant refused by them leaves the files as they were. The env file is written before the
// session file, so an error from the second write is returned with the new key already stored.
util::Expected<void, std::string> save_grant(const Grant& grant) {
    auto dir = ax_acp::resolve_data_dir(velt_info());
    if (!dir) return util::unexpected(std::string("no config directory available"));
    const std::string model = grant_model(grant);
    // A key or model with a line break would become a line of its own in the env file.
    if (has_line_break(grant.key)) return util::unexpected(store_error("the key spans lines"));
    if (has_line_break(model)) return util::unexpected(store_error("the model name spans lines"));
    const fs::path env = *dir / "env";
    std::string old;
    if (auto text = read_small_file(env)) {
        if (!util::is_valid_utf8(*text)) return util::unexpected(store_error("the env file is not UTF-8 text"));
        old = std::move(*text);
    } else if (text.error() != ENOENT) {
        return util::unexpected(store_error(util::os_error_text(text.error())));
    }
    if (auto made = create_private_dir(*dir); !made) return util::unexpected(store_error(made.error()));
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {ax_acp::format_env_key(velt_info().env_prefix, "PROVIDER"), "velt"},
        {"VELT_API_KEY", grant.key},
        {ax_acp::format_env_key(velt_info().env_prefix, "MODEL"), model}};
    if (auto w = write_private_file(env, ax_acp::rewrite_env_file(old, pairs)); !w) {
        return util::unexpected(store_error(w.error()));
    }
    if (auto w = write_private_file(*dir / "session.json", session_json_text(grant)); !w) {
        return util::unexpected(store_error(w.error()));
    }
    return {};
}

// Works on whole lines and normalises their endings: with the key B, the text "export A=1\r\nB=2"
// becomes "export A=1\n".
std::string remove_env_keys(std::string_view text, const std::vector<std::string>& keys) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        // Advanced before the line is judged, because the continue below would otherwise meet the
        // same line again.
        start = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Only this copy loses its indentation and "export "; a kept line is written out with
        // both.
        std::string_view probe = util::trim_white_space_start(line);
        if (probe.starts_with("export ")) probe.remove_prefix(7);
        bool drop = false;
        for (const auto& k : keys) {
            // The "=" must follow the name directly, so VELT_API_KEY does not match a line that
            // sets VELT_API_KEY_OLD. The size test comes first and keeps the index inside the
            // line.
            if (probe.size() > k.size() && probe.starts_with(k) && probe[k.size()] == '=') drop = true;
        }
        if (drop) continue;
        out.append(line);
        out += '\n';
    }
    return out;
}

util::Expected<void, std::string> clear_grant() {
    const std::vector<std::string> keys = {"VELT_API_KEY", "OPENAI_API_KEY",
                                           ax_acp::format_env_key(velt_info().env_prefix, "PROVIDER"),
                                           ax_acp::format_env_key(velt_info().env_prefix, "MODEL")};
    for (const auto& env : ax_acp::env_file_candidates(velt_info())) {
        auto text = read_small_file(env);
        // Candidates need not exist, so one that cannot be read is passed over, as is one that is
        // not UTF-8 text.
        if (!text || !util::is_valid_utf8(*text)) continue;
        const std::string kept = remove_env_keys(*text, keys);
        // A file left with nothing but white space is deleted rather than kept empty; a remaining
        // comment or other setting keeps it.
        if (util::trim_white_space(kept).empty()) {
            if (auto r = remove_file(env); !r) return util::unexpected(util::os_error_text(r.error()));
        } else if (auto w = write_private_file(env, kept); !w) {
            return util::unexpected(w.error());
        }
    }
    auto dir = ax_acp::resolve_data_dir(velt_info());
    if (!dir) return {};
    // A session file that is already gone counts as success, so clearing works without an earlier
    // sign-in.
    if (auto r = remove_file(*dir / "session.json"); !r && r.error() != ENOENT) {
        return util::unexpected(util::os_error_text(r.error()));
    }
    return {};
}

std::string describe_grant(const Grant& grant) {
    std::string label = grant.email ? *grant.email : std::string("an Velt account");
    if (grant.app) return label + " (app " + grant.app->name + ")";
    return label;
}

}  // namespace vorel_agent::velt
