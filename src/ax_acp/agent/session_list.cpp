/*
 * Merges the store's sessions with the live table into one map keyed by id, then filters, sorts,
 * cuts and serialises the result. Live entries are written second and so replace stored ones.
 * live_mu is held just while the live fields are copied; the later steps work on those copies.
 */
#include "ax_acp/agent/session_list.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "ax_acp/agent/ids.h"
#include "ax_acp/workspace/paths.h"

namespace ax_acp {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

struct Entry {
    fs::path cwd;
    std::vector<fs::path> roots;
    std::optional<std::string> title;
    std::uint64_t updated_at = 0;
};

}  // namespace

RpcResult<json> list_sessions_request(const BuiltinAgent& agent, const ListSessionsRequest& request) {
    // No answer here hands out a cursor, so one sent by a client cannot be valid.
    if (request.cursor) return util::unexpected(RpcError::invalid_params(fmt::format("invalid cursor {}", *request.cursor)));
    std::map<std::string, Entry> entries;
    for (auto& [id, stored] : agent.store.list_sessions()) {
        entries[id] = Entry{std::move(stored.cwd), std::move(stored.roots), std::move(stored.title), stored.updated_at};
    }
    {
        std::lock_guard lock(agent.live_mu);
        for (const auto& [id, live] : agent.live_sessions) entries[id] = Entry{live.cwd, live.roots, live.title, live.updated_at};
    }
    std::vector<std::pair<std::string, Entry>> kept;
    // Both sides are made absolute before comparing, so a relative path can match an absolute one.
    // Without a cwd in the request the filter is empty and every entry passes.
    const std::optional<fs::path> filter = request.cwd ? std::optional(absolutize_path(*request.cwd)) : std::nullopt;
    for (auto& [id, e] : entries) {
        if (filter && !paths_equal(absolutize_path(e.cwd), *filter)) continue;
        kept.emplace_back(id, std::move(e));
    }
    // The map gave ascending ids; a stable sort by time keeps them for equal times.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.second.updated_at > b.second.updated_at; });
    // The cut must follow the sort: with 201 sessions it drops the one updated longest ago.
    if (kept.size() > kSessionListPage) kept.resize(kSessionListPage);
    json sessions = json::array();
    for (const auto& [id, e] : kept) {
        json info;
        info["sessionId"] = id;
        info["cwd"] = e.cwd.native();
        json dirs = json::array();
        for (const auto& r : e.roots) dirs.push_back(r.native());
        info["additionalDirectories"] = std::move(dirs);
        // An untitled session gets no title key at all, rather than null.
        if (e.title) info["title"] = *e.title;
        info["updatedAt"] = format_timestamp(e.updated_at);
        sessions.push_back(std::move(info));
    }
    json answer;
    answer["sessions"] = std::move(sessions);
    return answer;
}

}  // namespace ax_acp
