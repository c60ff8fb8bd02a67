/*
 * Turns an error into the JSON value for the page and the sentence for logs, both driven by one
 * table row per variant. The JSON side goes by the row's flag and the sentence by its marker, so
 * the two must agree within a row.
 */
#include "command/command_error.h"

#include "util/json_text.h"

#include <nlohmann/json.hpp>

namespace command {

namespace {
struct VariantInfo {
    const char* name;
    bool has_text;
    const char* display;  // "{}" marks where the text goes
};

// Indexed by the enum's numeric value, so rows must keep the order of CommandError::Kind: GitError
// is 2 and reads the third row.
constexpr VariantInfo kVariants[] = {
    {"FailedToGetAppDataDir", false, "Failed to get app data directory"},
    {"FailedToCreateDirectory", true, "Failed to create directory: {}"},
    {"GitError", true, "GitError: {}"},
    {"InvalidRunner", false, "Invalid runner"},
    {"SshError", true, "SSH Error: {}"},
    {"FailedToGetStore", true, "Failed to get store: {}"},
    {"InvalidName", true, "Invalid name: {}"},
    {"NoProfile", false, "No workspace is open yet"},
    {"RepoNotFound", true, "No repository {} in this workspace"},
    {"RepoMissing", true, "{} is missing from disk"},
    {"OutsideWorkspace", true, "{} is outside the current repository"},
    {"Workspace", true, "{}"},
};

const VariantInfo& info(CommandError::Kind k) { return kVariants[static_cast<int>(k)]; }
}  // namespace

bool CommandError::has_text() const { return info(kind_).has_text; }
const char* CommandError::variant_name() const { return info(kind_).name; }

std::string CommandError::to_json() const {
    nlohmann::ordered_json j;
    if (has_text())
        j[variant_name()] = text_;
    else
        j = variant_name();
    return util::json_text(j);
}

std::string CommandError::display() const {
    std::string out = info(kind_).display;
    // Replaces the first marker only and never rescans the inserted text, so a name that itself
    // contains {} survives.
    if (auto pos = out.find("{}"); pos != std::string::npos) out.replace(pos, 2, text_);
    return out;
}

}  // namespace command
