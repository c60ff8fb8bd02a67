/*
 * Finds the agent's data folder, reads settings from the process environment and the env file in
 * that folder, and turns them into a provider configuration. The folder comes first because the
 * file's place depends on it; the parsed file then serves as the fallback for each variable.
 * Loading picks a provider kind and reads address, model and key for that kind, and a profile with
 * its own sign-in can replace the result or strip the key. The rest rewrites env file text and
 * tells a client how to authenticate.
 */
#include "ax_acp/llm/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "log/log.h"
#include "sys/read_file.h"
#include "util/debug_quoted.h"
#include "util/utf8.h"
#include "workspace/text.h"

#ifndef VOREL_VELT_INFERENCE_ORIGIN
// A build may define this itself. The value is an origin without a path, since "/v1" is appended
// below.
#define VOREL_VELT_INFERENCE_ORIGIN "https://inference.velt.cloud"
#endif
#ifndef VOREL_OPENAI_ORIGIN
#define VOREL_OPENAI_ORIGIN "https://api.openai.com"
#endif

namespace ax_acp {

namespace fs = std::filesystem;
using workspace::text::trim_white_space;

std::string_view display_name(ProviderKind kind) {
    switch (kind) {
        case ProviderKind::VeltCloud: return "velt";
        case ProviderKind::OpenAi: return "openai";
        case ProviderKind::Local: return "local";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast; it gets the
    // name of the default kind.
    return "velt";
}

std::string default_velt_base_url() { return std::string(VOREL_VELT_INFERENCE_ORIGIN) + "/v1"; }
std::string default_openai_base_url() { return std::string(VOREL_OPENAI_ORIGIN) + "/v1"; }

std::string format_env_key(std::string_view prefix, std::string_view name) {
    return fmt::format("{}_{}", prefix, name);
}

namespace {

// The pointer belongs to the environment and may go stale when a variable is changed, so callers
// copy the text at once. Null when unset.
const char* env_raw(const std::string& name) { return std::getenv(name.c_str()); }

// Lines split at "\n", a "\r" before it dropped, no empty line after a final "\n".
std::vector<std::string_view> text_lines(std::string_view text) {
    // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": after
    // the second line feed `start` is 5, the size, and the loop ends.
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = nl + 1;
    }
    return lines;
}

// The env file is small; a FIFO or device planted there is refused, never waited on.
constexpr std::size_t kMaxEnvFile = std::size_t{1} << 20;

std::optional<std::string> read_utf8_file(const fs::path& p) {
    auto text = sys::read_regular_file(p, kMaxEnvFile);
    // A failed read and invalid UTF-8 give the same empty result, so the caller simply tries its
    // next candidate.
    if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

// An empty value counts as not set, so a bare "KEY=" in the env file leaves the default in force.
bool is_set(const std::optional<std::string>& v) { return v && !v->empty(); }

}  // namespace

std::optional<fs::path> resolve_data_dir(const AgentInfo& info) {
    // Read from the process environment alone: the env file cannot supply this value, because its
    // own location depends on it.
    if (const char* v = env_raw(format_env_key(info.env_prefix, "DATA_DIR")); v != nullptr && *v != '\0') {
        return fs::path(v);
    }
    // A relative XDG_DATA_HOME is ignored, as it would make the folder depend on the working
    // directory.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && *x == '/') {
        return fs::path(x) / info.data_dir_name;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return fs::path(home) / ".local" / "share" / info.data_dir_name;
    }
    return std::nullopt;
}

namespace {

// A folder that only this user can use: created 0700, or an existing one that is a
// real folder owned by this user (tightened to 0700).
bool private_folder(const fs::path& dir) {
    // Creating first and looking afterwards leaves no gap between a check and the creation:
    // success means that the folder is new and ours.
    if (::mkdir(dir.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st {};
    // lstat does not follow links, so a symbolic link under this name is refused even if it leads
    // to a folder of this user.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // 077 covers the group and other bits: 0755 leaves 055 and is tightened, 0700 leaves 0 and
    // needs no change.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
    return true;
}

}  // namespace

fs::path data_dir_or_temp(const AgentInfo& info) {
    if (auto d = resolve_data_dir(info)) return *d;
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    // The user id in the name keeps users who share one temporary folder apart.
    fs::path dir = tmp / fmt::format("{}-{}", info.data_dir_name, ::geteuid());
    if (private_folder(dir)) return dir;
    // Someone else holds that name: use a fresh folder of our own instead.
    std::string templ = (tmp / fmt::format("{}-{}-XXXXXX", info.data_dir_name, ::geteuid())).string();
    // mkdtemp creates the folder with mode 0700 and writes the chosen name over the X's in
    // `templ`, which is why it needs the writable buffer. Each call that gets here makes another
    // folder.
    if (::mkdtemp(templ.data()) != nullptr) return fs::path(templ);
    return dir;
}

std::vector<fs::path> env_file_candidates(const AgentInfo& info) {
    if (auto d = resolve_data_dir(info)) return {*d / "env"};
    return {};
}

// `export KEY = "a b"` yields KEY with the value a b: the prefix goes first, then the spaces
// around both halves, then the quotes.
EnvMap parse_env_file(std::string_view text) {
    EnvMap out;
    for (std::string_view raw : text_lines(text)) {
        std::string_view line = trim_white_space(raw);
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with("export ")) line = trim_white_space(line.substr(7));
        size_t eq = line.find('=');
        // A line without "=" is skipped. The first "=" splits, so a value may contain more of
        // them.
        if (eq == std::string_view::npos) continue;
        std::string_view key = trim_white_space(line.substr(0, eq));
        std::string_view value = trim_white_space(line.substr(eq + 1));
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        // Only a matching outer pair is removed; escapes inside stay as written.
        if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        out[std::string(key)] = std::string(value);
    }
    return out;
}

EnvMap read_env_map(const AgentInfo& info) {
    for (const auto& p : env_file_candidates(info)) {
        if (auto text = read_utf8_file(p)) return parse_env_file(*text);
    }
    return {};
}

std::optional<std::string> lookup_setting(const EnvMap& env, std::string_view name) {
    // A process value that is empty or not valid UTF-8 is passed over, so the env file can still
    // answer.
    if (const char* v = env_raw(std::string(name)); v != nullptr && *v != '\0' && util::is_valid_utf8(v)) {
        return std::string(v);
    }
    // The file's value may be empty; callers that need a real value test it with is_set.
    if (auto it = env.find(std::string(name)); it != env.end()) return it->second;
    return std::nullopt;
}

std::optional<ProviderKind> parse_provider_kind(std::string_view text) {
    std::string lower(text);
    // Folds ASCII letters only, so the result does not depend on the locale. The text is not
    // trimmed and must match a name whole.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "velt" || lower == "velt-cloud" || lower == "veltinference") return ProviderKind::VeltCloud;
    if (lower == "openai") return ProviderKind::OpenAi;
    if (lower == "local" || lower == "on-device" || lower == "ondevice") return ProviderKind::Local;
    return std::nullopt;
}


ProviderConfig load_provider_config(const AgentInfo& info) {
    // Read once, so all settings of this configuration come from the same state of the file.
    const EnvMap env = read_env_map(info);
    auto setting = [&](std::string_view name) -> std::optional<std::string> {
        auto v = lookup_setting(env, name);
        if (!is_set(v)) return std::nullopt;
        return v;
    };
    const std::string provider_key = format_env_key(info.env_prefix, "PROVIDER");
    ProviderKind kind = ProviderKind::VeltCloud;
    // A named provider wins over whatever keys are present. An unknown name leaves velt in place,
    // even when only OPENAI_API_KEY is set.
    if (auto named = setting(provider_key)) {
        if (auto k = parse_provider_kind(*named)) {
            kind = *k;
        } else {
            vlog::warn("ax_acp::llm", "unknown {} {}; using velt", provider_key, util::debug_quoted(*named));
        }
    } else if (setting("VELT_API_KEY")) {
        // With both keys set, this one decides.
        kind = ProviderKind::VeltCloud;
    } else if (setting("OPENAI_API_KEY")) {
        kind = ProviderKind::OpenAi;
    }

    ProviderConfig cfg;
    cfg.kind = kind;
    const auto model_setting = setting(format_env_key(info.env_prefix, "MODEL"));
    switch (kind) {
        case ProviderKind::VeltCloud:
            // The prefixed address applies to this kind alone. value_or evaluates its argument
            // first, so the fallbacks are looked up even when unneeded; the order of precedence
            // still holds.
            cfg.base_url = setting(format_env_key(info.env_prefix, "BASE_URL"))
                               .value_or(setting("VELT_BASE_URL").value_or(default_velt_base_url()));
            cfg.model = model_setting.value_or(info.default_model);
            cfg.api_key = setting("VELT_API_KEY");
            break;
        case ProviderKind::OpenAi:
            cfg.base_url = setting("OPENAI_BASE_URL").value_or(default_openai_base_url());
            cfg.model = model_setting.value_or(setting("OPENAI_MODEL").value_or(std::string(kDefaultOpenAiModel)));
            cfg.api_key = setting("OPENAI_API_KEY");
            break;
        case ProviderKind::Local:
            // The key is left absent too, as ProviderConfig requires for Local.
            cfg.base_url.clear();
            cfg.model = model_setting.value_or(std::string(kDefaultLocalModel));
            break;
    }
    while (!cfg.base_url.empty() && cfg.base_url.back() == '/') cfg.base_url.pop_back();
    // Trailing slashes are gone by now, so the client can append "/chat/completions" without
    // doubling one.
    return cfg;
}

ProviderConfig resolve_provider_config(const ProfileAuth* auth, const AgentInfo& info) {
    if (auth == nullptr) return load_provider_config(info);
    // A profile that brings a complete configuration is used as it is, and the settings are not
    // read.
    if (auto own = auth->provider_config()) return *own;
    ProviderConfig cfg = load_provider_config(info);
    // A profile with its own sign-in must not fall back on a key from the settings. Without one,
    // stream_chat_completion fails before it sends anything.
    cfg.api_key.reset();
    return cfg;
}

std::string rewrite_env_file(std::string_view old_text, const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<std::string> kept;
    for (std::string_view line : text_lines(old_text)) {
        // `probe` serves only for the comparison; the line itself is kept, so comments,
        // indentation and order survive.
        std::string_view probe = util::is_valid_utf8(line) ? trim_white_space(line) : line;
        if (probe.starts_with("export ")) probe.remove_prefix(7);
        bool replaced = false;
        for (const auto& [key, value] : pairs) {
            // The "=" must follow the key directly, so that replacing KEY does not drop KEY2=x.
            if (probe.size() > key.size() && probe.starts_with(key) && probe[key.size()] == '=') {
                replaced = true;
                break;
            }
        }
        if (!replaced) kept.emplace_back(line);
    }
    // With A=3 given, "A=1\n# n\nB=2\n" becomes "# n\nB=2\nA=3\n".
    for (const auto& [key, value] : pairs) kept.push_back(key + "=" + value);
    std::string out;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '\n';
        out += kept[i];
    }
    // Lines are joined by line feeds without a final one, so this adds the only one at the end,
    // also when nothing was kept.
    out += '\n';
    return out;
}

nlohmann::ordered_json list_auth_methods(const ProfileAuth* auth, const nlohmann::ordered_json& caps) {
    auto methods = nlohmann::ordered_json::array();
    // A profile's own method is announced alone, whatever the client can do.
    if (auth != nullptr) {
        AuthMethod m = auth->auth_method();
        nlohmann::ordered_json j = {{"id", m.id}, {"name", m.name}};
        if (m.description) j["description"] = *m.description;
        methods.push_back(std::move(j));
        return methods;
    }
    // The terminal method is offered when either place in the capabilities says true. Types are
    // checked before each read because the JSON library throws on a mismatch; null capabilities
    // give an empty list.
    bool terminal = false;
    if (caps.is_object()) {
        if (auto a = caps.find("auth"); a != caps.end() && a->is_object()) {
            if (auto t = a->find("terminal"); t != a->end() && t->is_boolean() && t->get<bool>()) terminal = true;
        }
        if (auto meta = caps.find("_meta"); meta != caps.end() && meta->is_object()) {
            if (auto t = meta->find("terminal-auth"); t != meta->end() && t->is_boolean() && t->get<bool>()) {
                terminal = true;
            }
        }
    }
    if (terminal) {
        methods.push_back({{"type", "terminal"},
                           {"id", "terminal-setup"},
                           {"name", "Run in terminal"},
                           {"description", "Interactive setup: choose a provider and store an API key"},
                           {"args", nlohmann::ordered_json::array({"--setup"})},
                           {"env", nlohmann::ordered_json::object()}});
    }
    return methods;
}

RpcError not_signed_in_error(const AgentProfile& profile, const ProfileAuth* auth) {
    if (auth != nullptr) {
        // Names the same method that list_auth_methods announces for this profile.
        return RpcError::auth_required(
            fmt::format("Not signed in. Authenticate with the {} method.", auth->auth_method().name));
    }
    return RpcError::auth_required(fmt::format(
        "No API key configured. Authenticate with the terminal method (`{} --setup`).", profile.info().name));
}

}  // namespace ax_acp
