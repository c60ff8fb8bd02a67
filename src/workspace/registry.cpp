#include "workspace/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "sys/atomic_file.h"
#include "sys/move_aside.h"
#include "sys/read_file.h"
#include "util/limits.h"
#include "workspace/path_checks.h"
#include "log/log.h"
#include "workspace/names.h"
#include "workspace/text.h"
#include "util/rfc3339.h"
#include "sys/unique_fd.h"
#include "util/uuid.h"
#include "util/utf8.h"

namespace workspace {

namespace {

constexpr std::string_view kLogTarget = "vorel_lib::workspace";

std::filesystem::path registry_file(const std::filesystem::path& profile_dir) {
    return profile_dir / kRegistryFileName;
}

enum class ReadOutcome { Missing, Read, Failed };

// What stands at the registry's place: nothing, a decodable registry, or something
// that must be kept aside before it is replaced.
struct Present {
    ReadOutcome outcome;
    std::string problem;
    Registry registry;
};

Present inspect(const std::filesystem::path& file) {
    // The size is checked before anything is read: a huge file is unreadable, not a
    // way to exhaust memory while the workspace lock is held.
    auto text = sys::read_regular_file(file, util::limits::registry_max_bytes());
    if (!text && text.error() == ENOENT) return {ReadOutcome::Missing, {}, {}};
    if (!text) return {ReadOutcome::Failed, util::os_error_text(text.error()), {}};
    auto decoded = decode_registry(*text);
    if (!decoded) return {ReadOutcome::Failed, std::move(decoded).error(), {}};
    return {ReadOutcome::Read, {}, std::move(decoded).value()};
}

// Registry files whose last load failed, until a save has kept them aside. Callers
// hold the workspace lock; the mutex only guards the set itself.
struct FailedLoads {
    std::mutex mu;
    std::set<std::filesystem::path> files;
};

FailedLoads& failed_loads() {
    static FailedLoads f;
    return f;
}

void remember_load(const std::filesystem::path& file, bool failed) {
    auto& f = failed_loads();
    std::lock_guard lock(f.mu);
    if (failed)
        f.files.insert(file);
    else
        f.files.erase(file);
}

bool last_load_failed(const std::filesystem::path& file) {
    auto& f = failed_loads();
    std::lock_guard lock(f.mu);
    return f.files.count(file) != 0;
}

command::CommandError save_error(std::string_view description) {
    return command::CommandError::workspace(fmt::format("Couldn't save the workspace: {}", description));
}

}  // namespace

Registry load_registry(const std::filesystem::path& profile_dir) {
    const auto file = registry_file(profile_dir);
    Present p = inspect(file);
    if (p.outcome == ReadOutcome::Failed)
        vlog::error(kLogTarget, "Couldn't read the workspace file {}: {}", util::path_text_lossy(file),
                    p.problem);
    remember_load(file, p.outcome == ReadOutcome::Failed);
    return std::move(p.registry);
}

util::Expected<void, command::CommandError> save_workspace_file(const std::filesystem::path& profile_dir,
                                                              const Registry& registry) {
    std::error_code ec;
    std::filesystem::create_directories(profile_dir, ec);
    if (ec) return util::unexpected(save_error(util::os_error_text(ec)));

    const auto file = registry_file(profile_dir);
    const std::string bytes = encode_registry(registry);

    // The list being saved started from a load that could not read this file: keep
    // what is there beside the new one. The load's outcome decides, not a second
    // read, so a passing failure cannot let a short list replace a good file.
    if (last_load_failed(file)) {
        auto moved = sys::move_aside(file);
        if (!moved && moved.error() != ENOENT) return util::unexpected(save_error(util::os_error_text(moved.error())));
        if (moved)
            vlog::warn(kLogTarget, "Kept the unreadable workspace file as {}", util::path_text_lossy(moved.value()));
    }

    if (auto w = sys::write_file_atomic(file, bytes); !w) return util::unexpected(save_error(w.error()));
    remember_load(file, false);
    return {};
}

std::string registry_time(util::Timestamp t) {
    return util::format_rfc3339(t, util::SecondsFormat::AutoSi, util::UtcMark::Offset);
}

WorkspaceRepo new_workspace_repo(std::string name, Location location, std::optional<Remote> remote) {
    std::string now = registry_time(util::Timestamp::now());
    return WorkspaceRepo{util::Uuid::new_v4().to_string(), std::move(name), std::move(location), std::move(remote), now, now};
}

std::filesystem::path resolve_repo_path(const std::filesystem::path& profile_dir, const WorkspaceRepo& entry) {
    if (const auto* m = entry.location.as_managed()) return managed_repo_path(profile_dir, m->slug);
    const auto& linked = *entry.location.as_linked();
    if (linked.bookmark)
        vlog::error(kLogTarget, "Couldn't resolve the bookmark of {}: {}", entry.name,
                    "Bookmarks are not used on this platform");
    return std::filesystem::path(linked.path);
}

WorkspaceEntryView entry_view(const std::filesystem::path& profile_dir, const WorkspaceRepo& entry) {
    auto folder = resolve_repo_path(profile_dir, entry);
    return WorkspaceEntryView{entry, util::path_text_lossy(folder), !fs::is_existing_directory(folder)};
}

util::Expected<ProfileRegistry, command::CommandError> open_profile_registry(WorkspaceState& state) {
    auto s = state.lock();
    if (!s->profile) return util::unexpected(command::CommandError::no_profile());
    auto dir = s->profile->dir;
    Registry registry = load_registry(dir);
    return ProfileRegistry{std::move(s), std::move(dir), std::move(registry)};
}

}  // namespace workspace
