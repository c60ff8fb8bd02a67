// WorkspaceState: the process's one record of the current profile and its open
// repository, behind one plain lock; the profile commands that change it.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "command/command_error.h"
#include "util/expected.h"

namespace workspace {

struct OpenRepository {
    std::string id;
    std::filesystem::path root;  // canonical form of the entry's folder when it was opened
};

struct WorkspaceProfile {
    std::string key;
    std::filesystem::path dir;  // <app data>/profiles/<key>
    std::optional<OpenRepository> open;
};

class WorkspaceState {
public:
    struct Data {
        std::filesystem::path app_data_dir;
        std::optional<WorkspaceProfile> profile;
    };

    // Exclusive access to the data for as long as it lives.
    class Locked {
    public:
        Data& operator*() { return *data_; }
        Data* operator->() { return data_; }

    private:
        friend class WorkspaceState;
        Locked(std::mutex& m, Data& d) : lock_(m), data_(&d) {}
        std::unique_lock<std::mutex> lock_;
        Data* data_;
    };

    explicit WorkspaceState(std::filesystem::path app_data_dir) : data_{std::move(app_data_dir), std::nullopt} {}
    WorkspaceState(const WorkspaceState&) = delete;
    WorkspaceState& operator=(const WorkspaceState&) = delete;

    Locked lock() { return Locked(mutex_, data_); }

private:
    std::mutex mutex_;
    Data data_;
};

// "local", or "production-"/"dev-" followed by 1..64 of [A-Za-z0-9_-].
util::Expected<void, command::CommandError> check_profile_key(std::string_view key);

// `workspace_set_profile`: makes `key` current (creating its folders, running the
// one-time migration). The same key again changes nothing.
util::Expected<void, command::CommandError> set_profile(WorkspaceState& state, std::string_view key);

// `workspace_delete_profile`: removes a profile's folder; clears the state when it is
// the current one. "local" is refused.
util::Expected<void, command::CommandError> delete_profile(WorkspaceState& state, std::string_view key);

}  // namespace workspace
