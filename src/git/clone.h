// libgit2 clones: a service repository with the service's Git token (or
// anonymously), a cloud repository over SSH with the application's key pair into a
// remote named "brelmont", and the check for that remote.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "git/error.h"
#include "git/transport.h"

namespace git {

inline constexpr const char* kDeployRemote = "brelmont";

struct TokenCloneJob {
    std::string address;
    std::filesystem::path destination;
    std::optional<std::string> token;
};
// GitError carries the message after explain_token_rejection.
Status clone_with_token(const TokenCloneJob& job);

struct SshCloneJob {
    SshKey key;
    std::string address;
    std::filesystem::path destination;
    HostKeyTrust trust;
};
// GitError carries libgit2's full text. The new repository's remote is "brelmont"
// and the checked-out branch tracks it.
Status clone_with_ssh_key(const SshCloneJob& job);
// The same clone without its log records; the failure as libgit2 reported it.
util::Expected<void, Failure> clone_over_ssh(const SshCloneJob& job);

// The key pair under the application-data folder: .ssh/id_ed25519(.pub).
SshKey app_ssh_key(const std::filesystem::path& data_dir);

// Whether the repository at data_dir / path has a remote "brelmont". A path that is
// absolute replaces data_dir. GitError "Cannot construct git repo." when it cannot
// be opened.
Result<bool> find_deploy_remote(const std::filesystem::path& data_dir, const std::string& path);

}  // namespace git
