#include "agent_host/session_owners.h"

#include <fcntl.h>

#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "ax_acp/agent/profile.h"
#include "ax_acp/llm/settings.h"
#include "log/log.h"
#include "sys/atomic_file.h"
#include "sys/move_aside.h"
#include "sys/read_file.h"
#include "sys/unique_fd.h"
#include "util/json_decode.h"
#include "util/json_encode.h"
#include "util/lower_case.h"
#include "util/os_error.h"
#include "util/utf8.h"

namespace agent_host {

namespace fs = std::filesystem;

namespace {

std::mutex& session_owners_lock() {
    static std::mutex mu;
    return mu;
}

enum class Read { Ok, Missing, Failed, Unparsable };

struct Loaded {
    Read outcome = Read::Ok;
    int err = 0;
    OwnersMap owners;
};

Loaded read_owners(const fs::path& path) {
    // Read no further than the decoder would take it: a larger file is damaged, and is
    // kept aside like any other that cannot be read.
    auto text = sys::read_regular_file(path, util::jdec::ParseLimits{}.max_bytes);
    if (!text && text.error() == EFBIG) return {Read::Unparsable, 0, {}};
    if (!text) return {text.error() == ENOENT ? Read::Missing : Read::Failed, text.error(), {}};
    if (!util::is_valid_utf8(*text)) return {Read::Unparsable, 0, {}};
    auto doc = util::jdec::Document::parse(*text);
    if (!doc) return {Read::Unparsable, 0, {}};
    auto root = doc->root();
    if (!root.is_object()) return {Read::Unparsable, 0, {}};
    Loaded out;
    for (const auto& m : root.members()) {
        if (m.value.type() != util::jdec::Type::String) return {Read::Unparsable, 0, {}};
        out.owners[std::string(m.key)] = std::string(m.value.get_string());
    }
    return out;
}

std::string save_error(int err) { return fmt::format("Couldn't save history: {}", util::os_error_text(err)); }

}  // namespace

util::Expected<std::string, std::string> session_owner(const std::optional<std::string>& stored_email) {
    if (!stored_email) return util::unexpected(std::string("auth_required"));
    std::string email = util::to_lower(util::trim_white_space(*stored_email));
    if (email.empty()) return util::unexpected(std::string("auth_required"));
    return email;
}

fs::path session_owners_path() { return ax_acp::data_dir_or_temp(ax_acp::vorel_agent_info()) / "session-owners.json"; }

std::string session_owner_key(command::Backend backend, const std::string& session_id) {
    if (backend == command::Backend::VorelCode) return session_id;
    return std::string(command::wire_name(backend)) + ":" + session_id;
}

OwnersMap load_session_owners(const fs::path& path) { return read_owners(path).owners; }

bool session_owned_by(const OwnersMap& owners, const std::string& key, const std::string& email) {
    auto it = owners.find(key);
    return it != owners.end() && it->second == email;
}

util::Expected<void, std::string> record_session_owner(const fs::path& path, const std::string& key,
                                                       const std::string& email) {
    std::lock_guard lock(session_owners_lock());
    auto loaded = read_owners(path);
    if (loaded.outcome == Read::Failed) return util::unexpected(save_error(loaded.err));
    if (loaded.outcome == Read::Ok && session_owned_by(loaded.owners, key, email)) return {};
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return util::unexpected(fmt::format("Couldn't save history: {}", util::os_error_text(ec)));
    if (loaded.outcome == Read::Unparsable) {
        auto moved = sys::move_aside(path);
        if (!moved) return util::unexpected(save_error(moved.error()));
        vlog::warn("vorel_lib::agent", "session-owners.json could not be read; kept as {}",
                   util::path_text_lossy(*moved));
    }
    loaded.owners[key] = email;
    util::jenc::Writer w(util::jenc::Style::Pretty);
    w.begin_object();
    for (const auto& [k, v] : loaded.owners) {
        w.key(k);
        w.string(v);
    }
    w.end_object();
    std::string bytes = w.take();
    sys::UniqueFd dir(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return util::unexpected(save_error(errno));
    // The writer's own temporary names are unique, so a save that a kill cut short
    // never stands in the way of the next one.
    auto written = sys::write_file_atomic_at(dir.get(), path.filename().string(), bytes);
    if (!written) return util::unexpected(save_error(written.error()));
    return {};
}

void remove_session_owners_leftovers(const fs::path& path) {
    sys::UniqueFd dir(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return;
    sys::remove_leftover_temporaries(dir.get());
    sys::remove_leftover_temporaries(dir.get(), [](std::string_view name) { return name == "session-owners.json.tmp"; });
}

}  // namespace agent_host
