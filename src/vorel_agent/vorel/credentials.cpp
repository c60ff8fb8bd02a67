/*
 * Turns the sign-in record into TOML text and back, and reads, writes and deletes it in one
 * folder. Loading, saving and clearing each resolve that folder anew, so they meet at the same
 * file only while the fixed path and the environment stay the same. Loading runs the strict parser
 * and then refuses a blank token; saving makes the folder first and writes last. The only state
 * held in memory is the folder, which can be fixed once.
 */
#include "vorel_agent/vorel/credentials.h"

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include <toml++/toml.h>

#include "log/log.h"
#include "util/utf8.h"
#include "vorel_agent/common/private_files.h"
#include "vorel_agent/common/set_once.h"
#include "vorel_agent/common/settings.h"

namespace vorel_agent::vorel {

namespace fs = std::filesystem;

namespace {

SetOncePath g_dir;

constexpr const char* kFile = "credentials.toml";

}  // namespace

void set_credentials_dir(fs::path dir) {
    if (auto held = g_dir.set(dir)) {
        vlog::warn("vorel_agent::credentials", "session config dir is already {}; ignoring {}", held->string(),
                   dir.string());
    }
}

// Until a folder is fixed the environment decides, so fixing one after a load or save can move
// later calls to another file.
std::optional<fs::path> credentials_dir() {
    if (auto held = g_dir.get()) return held;
    if (auto v = env_text("VOREL_CONFIG_DIR")) return fs::path(*v);
    if (auto home = env_text("HOME")) return fs::path(*home) / ".config/vorel";
    return std::nullopt;
}

std::optional<Credentials> parse_credentials(std::string_view text) {
    if (!util::is_valid_utf8(text)) return std::nullopt;
    try {
        toml::table doc = toml::parse(text);
        const auto* token = doc.get("access_token");
        if (token == nullptr || !token->is_string()) return std::nullopt;
        Credentials out;
        out.access_token = token->as_string()->get();
        if (const auto* email = doc.get("email")) {
            // A wrong type rejects the whole record, while an absent e-mail is fine: `email = 5`
            // gives none even beside a good token.
            if (!email->is_string()) return std::nullopt;
            out.email = email->as_string()->get();
        }
        return out;
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

util::Expected<std::string, std::string> credentials_toml(const Credentials& creds) {
    // toml++ would write each byte of invalid UTF-8 as the character of that number.
    if (!util::is_valid_utf8(creds.access_token)) return util::unexpected(std::string("access_token is not UTF-8 text"));
    if (creds.email && !util::is_valid_utf8(*creds.email)) return util::unexpected(std::string("email is not UTF-8 text"));
    // One line per key in this order; toml++ escapes the strings.
    auto line = [](const char* key, const std::string& value) {
        toml::table t;
        t.insert(key, value);
        std::ostringstream os;
        os << t;
        // The printed table has no final line break; without this one the email key would land on
        // the token's line and the text would not parse.
        return os.str() + "\n";
    };
    std::string out = line("access_token", creds.access_token);
    if (creds.email) out += line("email", *creds.email);
    return out;
}

std::optional<Credentials> load_credentials() {
    auto dir = credentials_dir();
    if (!dir) return std::nullopt;
    auto text = read_small_file(*dir / kFile);
    if (!text) return std::nullopt;
    auto creds = parse_credentials(*text);
    // The parser accepts a token of spaces, so blankness is tested here. Only the test trims: the
    // token is returned as stored.
    if (!creds || util::trim_white_space(creds->access_token).empty()) return std::nullopt;
    return creds;
}

std::optional<std::string> stored_access_token() {
    auto c = load_credentials();
    if (!c) return std::nullopt;
    return std::move(c->access_token);
}

util::Expected<void, std::string> save_credentials(const Credentials& creds) {
    auto dir = credentials_dir();
    if (!dir) return util::unexpected(std::string("cannot resolve config directory"));
    if (auto made = create_private_dir(*dir); !made) {
        return util::unexpected("create " + dir->string() + ": " + made.error());
    }
    auto text = credentials_toml(creds);
    if (!text) return util::unexpected("serialize credentials: " + text.error());
    const fs::path file = *dir / kFile;
    if (auto written = write_private_file(file, *text); !written) {
        return util::unexpected("write " + file.string() + ": " + written.error());
    }
    return {};
}

bool clear_credentials() {
    auto dir = credentials_dir();
    if (!dir) return false;
    const fs::path file = *dir / kFile;
    struct stat st {};
    // lstat looks at the entry itself, so a link whose target is gone still counts as present.
    if (::lstat(file.c_str(), &st) != 0) return false;
    return remove_file(file).has_value();
}

}  // namespace vorel_agent::vorel
