// Which Vorel account owns each agent session: `session-owners.json` in the Vorel
// agent's data folder maps an owner key (the bare session id for vorel-code,
// "velt-code:<id>" and "claude:<id>" for the others) to the owner's trimmed,
// lower-cased e-mail. Recordings are serialised by an advisory lock on
// "session-owners.json.lock" beside it (every process of the application shares the
// file) and replace it by a rename; readers take no lock and see the old or the new
// file whole.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command/arg_types.h"
#include "util/expected.h"

namespace agent_host {

using OwnersMap = std::map<std::string, std::string>;

// The owner identity from the stored e-mail, or "auth_required".
util::Expected<std::string, std::string> session_owner(const std::optional<std::string>& stored_email);
std::filesystem::path session_owners_path();
std::string session_owner_key(command::Backend backend, const std::string& session_id);
// Missing, unreadable or unparsable files read as empty.
OwnersMap load_session_owners(const std::filesystem::path& path);
bool session_owned_by(const OwnersMap& owners, const std::string& key, const std::string& email);
// Leaves the file untouched when it already holds this owner for the key. A file
// that cannot be read fails the recording ("Couldn't save history: {}"), so the
// other owners are never dropped; one that does not parse is kept aside first. The
// lock is waited for at most VOREL_SESSION_OWNERS_LOCK_TIMEOUT_MS (10 s), then the
// recording fails.
util::Expected<void, std::string> record_session_owner(const std::filesystem::path& path, const std::string& key,
                                                       const std::string& email);
// A built-in agent's data folder and the backend whose sessions it keeps.
struct AgentSessionsFolder {
    command::Backend backend;
    std::filesystem::path data_dir;
};
// Removes the built-in agents' sessions that no account owns, each with its scratch
// folder: a kill between a new session's first save and its owner's recording leaves
// one, which no account can list or open, and which holds nothing a live agent would
// not save again whole. Nothing goes unless the owners' file reads whole. Run at start.
void sweep_unowned_sessions(const std::filesystem::path& path, const std::vector<AgentSessionsFolder>& agents);
// Removes the temporaries that saves of the file at `path` left when their process was
// killed, including the fixed name "session-owners.json.tmp" that earlier versions
// used. Run at start; a temporary that a live save holds stays.
void remove_session_owners_leftovers(const std::filesystem::path& path);

}  // namespace agent_host
