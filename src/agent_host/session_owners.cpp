#include "agent_host/session_owners.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "agent_host/host_state.h"
#include "ax_acp/agent/profile.h"
#include "ax_acp/llm/settings.h"
#include "ax_acp/session_store/session_store.h"
#include "log/log.h"
#include "sys/atomic_file.h"
#include "sys/dir_stream.h"
#include "sys/file_lock.h"
#include "sys/move_aside.h"
#include "sys/read_file.h"
#include "sys/remove_tree.h"
#include "sys/unique_fd.h"
#include "util/env_setting.h"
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

// The file as read: its text and the parsed document that refers to it, both kept
// while the owners are looked at as views (no copy of every entry).
struct Parsed {
    Read outcome = Read::Ok;
    int err = 0;
    std::unique_ptr<std::string> text;
    std::optional<util::jdec::Document> doc;
    // Every member, by key; a key written twice keeps its last value.
    std::vector<std::pair<std::string_view, std::string_view>> owners;
};

Parsed read_owners(const fs::path& path) {
    Parsed out;
    // Read no further than the decoder would take it: a larger file is damaged, and is
    // kept aside like any other that cannot be read.
    auto text = sys::read_regular_file(path, util::jdec::ParseLimits{}.max_bytes);
    if (!text) {
        out.outcome = text.error() == EFBIG ? Read::Unparsable : text.error() == ENOENT ? Read::Missing : Read::Failed;
        out.err = text.error() == EFBIG ? 0 : text.error();
        return out;
    }
    out.text = std::make_unique<std::string>(std::move(*text));
    out.outcome = Read::Unparsable;
    if (!util::is_valid_utf8(*out.text)) return out;
    auto doc = util::jdec::Document::parse(*out.text);
    if (!doc) return out;
    out.doc.emplace(std::move(*doc));
    auto root = out.doc->root();
    if (!root.is_object()) return out;
    for (const auto& m : root.members()) {
        if (m.value.type() != util::jdec::Type::String) {
            out.owners.clear();
            return out;
        }
        out.owners.emplace_back(m.key, m.value.get_string());
    }
    std::stable_sort(out.owners.begin(), out.owners.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Of equal keys the last one written wins, as a map filled in file order keeps it.
    auto last = std::unique(out.owners.rbegin(), out.owners.rend(),
                            [](const auto& a, const auto& b) { return a.first == b.first; });
    out.owners.erase(out.owners.begin(), last.base());
    out.outcome = Read::Ok;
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

OwnersMap load_session_owners(const fs::path& path) {
    OwnersMap owners;
    for (const auto& [k, v] : read_owners(path).owners) owners.emplace(k, v);
    return owners;
}

bool session_owned_by(const OwnersMap& owners, const std::string& key, const std::string& email) {
    auto it = owners.find(key);
    return it != owners.end() && it->second == email;
}

namespace {

// The owners' file is shared by every process of the application (two windows may
// run at once): its read-change-rename runs under an advisory lock on a file beside
// it, as well as under the process's own mutex.
struct OwnersLock {
    std::unique_lock<std::mutex> in_process;
    sys::FileLock across_processes;
};

util::Expected<OwnersLock, std::string> lock_owners(int dirfd, const fs::path& path) {
    std::unique_lock in_process(session_owners_lock());
    const std::string name = path.filename().string() + ".lock";
    const auto wait = util::env::milliseconds("VOREL_SESSION_OWNERS_LOCK_TIMEOUT_MS", std::chrono::milliseconds(10'000));
    auto locked = sys::FileLock::acquire(dirfd, name, wait);
    if (!locked) {
        if (locked.error() == ETIMEDOUT)
            return util::unexpected(fmt::format("Couldn't save history: another process held {} for more than {} ms",
                                                name, wait.count()));
        return util::unexpected(save_error(locked.error()));
    }
    return OwnersLock{std::move(in_process), std::move(*locked)};
}

// Where `key` is or would go among the owners (sorted by key).
template <class Owners>
auto owner_at(Owners& owners, std::string_view key) {
    return std::lower_bound(owners.begin(), owners.end(), key,
                            [](const auto& entry, std::string_view k) { return entry.first < k; });
}

bool holds_key(const Parsed& loaded, std::string_view key) {
    auto at = owner_at(loaded.owners, key);
    return at != loaded.owners.end() && at->first == key;
}

}  // namespace

util::Expected<void, std::string> record_session_owner(const fs::path& path, const std::string& key,
                                                       const std::string& email) {
    // An owner already recorded needs neither the lock nor a write.
    if (auto seen = read_owners(path);
        seen.outcome == Read::Ok && holds_key(seen, key) && owner_at(seen.owners, key)->second == email)
        return {};
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return util::unexpected(fmt::format("Couldn't save history: {}", util::os_error_text(ec)));
    sys::UniqueFd dir(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return util::unexpected(save_error(errno));
    auto lock = lock_owners(dir.get(), path);
    if (!lock) return util::unexpected(lock.error());

    auto loaded = read_owners(path);
    if (loaded.outcome == Read::Failed) return util::unexpected(save_error(loaded.err));
    auto& owners = loaded.owners;
    auto at = owner_at(owners, key);
    const bool present = at != owners.end() && at->first == key;
    if (present && at->second == email) return {};
    if (loaded.outcome == Read::Unparsable) {
        auto moved = sys::move_aside(path);
        if (!moved) return util::unexpected(save_error(moved.error()));
        vlog::warn("vorel_lib::agent", "session-owners.json could not be read; kept as {}",
                   util::path_text_lossy(*moved));
    }
    if (present) at->second = email;
    else owners.emplace(at, key, email);
    util::jenc::Writer w(util::jenc::Style::Pretty);
    w.begin_object();
    for (const auto& [k, v] : owners) {
        w.key(k);
        w.string(v);
    }
    w.end_object();
    std::string bytes = w.take();
    // The writer's own temporary names are unique, so a save that a kill cut short
    // never stands in the way of the next one.
    auto written = sys::write_file_atomic_at(dir.get(), path.filename().string(), bytes);
    if (!written) return util::unexpected(save_error(written.error()));
    return {};
}

void sweep_unowned_sessions(const fs::path& path, const std::vector<AgentSessionsFolder>& agents) {
    // Only a file that reads whole says which sessions nobody owns.
    if (read_owners(path).outcome != Read::Ok) return;
    sys::UniqueFd dir(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return;
    auto lock = lock_owners(dir.get(), path);
    if (!lock) {
        vlog::warn("vorel_lib::agent", "sessions without an owner were left: {}", lock.error());
        return;
    }
    const auto loaded = read_owners(path);
    if (loaded.outcome != Read::Ok) return;
    // Agents that share a data folder share its sessions: a file is unowned only
    // when none of them owns it.
    std::map<fs::path, std::vector<command::Backend>> folders;
    for (const auto& a : agents) {
        std::error_code ec;
        folders[fs::weakly_canonical(a.data_dir, ec)].push_back(a.backend);
    }
    for (const auto& [data_dir, backends] : folders) {
        const ax_acp::SessionStore store(data_dir / "sessions");
        auto listing = sys::open_dir_stream(store.folder());
        if (!listing) continue;
        std::vector<std::string> unowned;
        while (struct dirent* e = ::readdir(listing->get())) {
            std::string_view name = e->d_name;
            if (!name.ends_with(".json")) continue;
            const std::string id(name.substr(0, name.size() - 5));
            if (!ax_acp::is_valid_session_id(id)) continue;
            if (std::none_of(backends.begin(), backends.end(),
                             [&](command::Backend b) { return holds_key(loaded, session_owner_key(b, id)); }))
                unowned.push_back(id);
        }
        listing->reset();
        for (const auto& id : unowned) {
            if (auto removed = store.delete_session(id); !removed || !*removed) continue;
            (void)sys::remove_tree(data_dir / "scratch" / id);
            vlog::info("vorel_lib::agent", "removed session {}: no account owns it", id);
        }
    }
}

void remove_session_owners_leftovers(const fs::path& path) {
    sys::UniqueFd dir(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return;
    sys::remove_leftover_temporaries(dir.get());
    sys::remove_leftover_temporaries(dir.get(), [](std::string_view name) { return name == "session-owners.json.tmp"; });
}

}  // namespace agent_host
