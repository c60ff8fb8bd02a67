/*
 * Stores, reads and removes the key and optional model in the `env` file. Saving and clearing
 * first resolve the folder, from the one set for the process or else from the environment, while
 * the functions that take a folder work on it directly. Values are trimmed and checked for line
 * breaks before writing, because reading takes the file line by line.
 */
#include "vorel_agent/claude/credentials.h"

#include <cstdlib>

#include "log/log.h"
#include "util/utf8.h"
#include "vorel_agent/common/private_files.h"
#include "vorel_agent/common/set_once.h"

namespace vorel_agent::claude {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCredentialsTarget = "ax_claude::credentials";

SetOncePath g_dir;

std::optional<fs::path> user_config_dir() {
    // Only an absolute XDG_CONFIG_HOME counts; a relative or empty one falls through to HOME.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x == '/') return fs::path(x);
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home) / ".config";
    return std::nullopt;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

void set_claude_config_dir(fs::path dir) {
    // A returned path means a folder was already held, so the new one is dropped with a warning.
    if (auto held = g_dir.set(dir)) {
        vlog::warn(kCredentialsTarget, "ax-claude config dir is already Some({}); ignoring {}", quoted_path(*held), quoted_path(dir));
    }
}

std::optional<fs::path> claude_config_dir() {
    if (auto held = g_dir.get()) return held;
    if (auto c = user_config_dir()) return *c / "axclaude";
    return std::nullopt;
}

util::Expected<void, std::string> save_claude_credentials(std::string_view api_key,
                                                          std::optional<std::string_view> model) {
    auto dir = claude_config_dir();
    if (!dir) return util::unexpected(std::string("cannot resolve the config directory"));
    return write_claude_env_file(*dir, api_key, model);
}

util::Expected<void, std::string> write_claude_env_file(const fs::path& dir, std::string_view api_key,
                                                        std::optional<std::string_view> model) {
    // Trimming comes before the line-break check, so a key pasted with a trailing newline is
    // accepted, while a break inside it would split the entry and is refused.
    const std::string_view key = util::trim_white_space(api_key);
    if (key.empty() || has_line_break(key)) return util::unexpected(std::string("the API key is empty or spans lines"));
    std::optional<std::string_view> chosen;
    if (model) {
        const std::string_view m = util::trim_white_space(*model);
        // A blank model counts as none, and no model line is written.
        if (!m.empty()) {
            if (has_line_break(m)) return util::unexpected(std::string("the model name spans lines"));
            chosen = m;
        }
    }
    if (auto made = create_private_dir(dir); !made) {
        return util::unexpected("create " + quoted_path(dir) + ": " + made.error());
    }
    // The text is built anew without reading the old file, so saving without a model does not
    // carry an earlier one over.
    std::string text = "AX_CLAUDE_API_KEY=" + std::string(key) + "\n";
    if (chosen) text += "AX_CLAUDE_MODEL=" + std::string(*chosen) + "\n";
    const fs::path file = dir / "env";
    if (auto written = write_private_file(file, text); !written) {
        return util::unexpected("write " + quoted_path(file) + ": " + written.error());
    }
    return {};
}

std::optional<std::string> env_file_value(std::string_view text, std::string_view key) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The "=" must follow the key at once, so "AX_CLAUDE_MODEL_X=a" does not match
        // AX_CLAUDE_MODEL. The size test keeps that index within the line.
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
            std::string_view value = util::trim_white_space(line.substr(key.size() + 1));
            // The first matching line decides: if its value is empty, later lines with the same
            // key are not tried.
            if (value.empty()) return std::nullopt;
            return std::string(value);
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return std::nullopt;
}

std::optional<ClaudeCredentials> read_claude_credentials(const fs::path& dir) {
    auto text = read_small_file(dir / "env");
    // An unreadable file, invalid UTF-8 and a missing key all give the same empty result; a
    // missing model does not.
    if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
    auto key = env_file_value(*text, "AX_CLAUDE_API_KEY");
    if (!key) return std::nullopt;
    return ClaudeCredentials{std::move(*key), env_file_value(*text, "AX_CLAUDE_MODEL")};
}

// Removes the whole file, so the stored model goes with the key.
bool remove_claude_env_file(const fs::path& dir) { return remove_file(dir / "env").has_value(); }

bool clear_claude_api_key() {
    auto dir = claude_config_dir();
    // Also false when no folder can be resolved.
    return dir && remove_claude_env_file(*dir);
}

}  // namespace vorel_agent::claude
