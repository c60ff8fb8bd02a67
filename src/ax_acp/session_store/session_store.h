// The saved part of every built-in agent session, one compact JSON file per session
// in the "sessions" folder: "<id>.json", replaced whole through a temporary
// ".<id>.<uuid>.tmp". Saves of one session land one at a time in snapshot order, and
// a save never writes a file larger than a read takes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ax_acp/error.h"

namespace ax_acp {

struct StoredSession {
    std::filesystem::path cwd;
    std::vector<std::filesystem::path> roots;
    std::string model;
    std::optional<std::string> title;
    std::uint64_t updated_at = 0;
    std::vector<nlohmann::ordered_json> messages;
};

// 1 to 128 bytes of ASCII letters, digits, "-" and "_".
bool is_valid_session_id(std::string_view id);
Result<std::string> validate_session_id(std::string_view id);

// The written form: compact, members in order, title null when absent.
Result<std::string> serialize_stored_session(const StoredSession& s);
// The name of a save's temporary: ".<id>.<uuid>.tmp".
bool is_session_temporary_name(std::string_view name);

// The strict reader; errors are the decoder's texts.
Result<StoredSession> parse_stored_session(std::string_view text);
// The same checks, the messages left out (and not built).
Result<StoredSession> parse_stored_session_summary(std::string_view text);

// A save whose file would be larger than a read takes (VOREL_SESSION_MAX_BYTES) is
// refused before anything is written, so the last file stays loadable; this tells
// that refusal apart from a failed write.
bool is_oversized_save(const Error& e);

// "<verb> <path>" with `cause` attached.
Error path_context(std::string_view verb, const std::filesystem::path& path, Error cause);
Error os_error(int err);

class SessionStore {
public:
    explicit SessionStore(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }
    Result<std::filesystem::path> session_file_path(std::string_view id) const;

    // A number that orders snapshots; take one when the snapshot is taken.
    std::uint64_t next_snapshot_seq();
    // Writes `record` as the file of `id`. With `seq`, a snapshot older than one
    // already written for this id is dropped (and answers success).
    Status save_session(std::string_view id, const StoredSession& record, std::optional<std::uint64_t> seq = {});
    Result<std::optional<StoredSession>> load_session(std::string_view id) const;
    Result<bool> delete_session(std::string_view id) const;
    // Removes the temporaries of saves that a killed process left; those a live save
    // holds stay. Run when the agent starts.
    void remove_leftover_temporaries() const;
    // Every readable stored session, newest first, equal times by id; the messages
    // are checked but left out.
    std::vector<std::pair<std::string, StoredSession>> list_sessions() const;

private:
    struct Slot {
        std::mutex write;
        std::uint64_t last_written = 0;
        bool written = false;
    };
    std::shared_ptr<Slot> slot_for(const std::string& id);

    std::filesystem::path folder_;
    std::mutex mu_;
    std::uint64_t seq_ = 0;
    std::map<std::string, std::shared_ptr<Slot>> slots_;
};

}  // namespace ax_acp
