// What every network Git operation installs: the service's Git token (the password
// of "x-access-token", given only to an address under a service origin), the SSH key with its host-key rules, a deadline checked in
// every progress and credential callback, and the server's per-reference answers of
// a push. One Session serves one fetch, push or clone and owns what libgit2 points at.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <git2.h>

#include "git/remote_lines.h"

namespace git {

// "Authorization: Basic <base64 of x-access-token:<token>>". Not sent as an extra
// header: libgit2 repeats extra headers to wherever a redirect leads.
std::string token_auth_header(const std::string& token);

struct SshKey {
    std::filesystem::path public_key;
    std::filesystem::path private_key;
};

// Where SSH host keys are trusted from besides libgit2's own verdict: the pinned
// SHA-256 fingerprint of the maker's Git host and an application-owned known_hosts.
struct HostKeyTrust {
    std::string pinned_host;         // VOREL_GIT_SSH_HOST
    std::string pinned_fingerprint;  // VOREL_GIT_SSH_HOST_KEY, "SHA256:<base64>"
    std::filesystem::path known_hosts;
    // From the settings; `data_dir` holds ssh/known_hosts.
    static HostKeyTrust from_settings(const std::filesystem::path& data_dir);
};

// True when the raw host key (the SSH wire blob) of `host` is trusted.
bool host_key_trusted(const HostKeyTrust& trust, const std::string& host, const std::string& key_blob);

// Bounds of one network operation (settings VOREL_GIT_NETWORK_DEADLINE_S and
// VOREL_GIT_NETWORK_STALL_S, once spelled with _SECS, which is still read): the whole
// operation, and the longest quiet spell between two callbacks.
struct NetworkBounds {
    std::chrono::milliseconds deadline{std::chrono::seconds(3600)};
    std::chrono::milliseconds stall{std::chrono::seconds(60)};
    static NetworkBounds from_settings();
};

class Session {
public:
    explicit Session(NetworkBounds bounds = NetworkBounds::from_settings());
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The service's Git token: first credential request answered, the second refused.
    void use_token(std::string token);
    // The SSH key, offered once; a username request is answered with "git".
    void use_ssh_key(SshKey key, HostKeyTrust trust);
    // Logs a failure to build the key credential at error level under this target.
    void log_key_failures_to(std::string target) { key_log_target_ = std::move(target); }
    // Lets libgit2 follow redirects; off whenever a token is attached.
    void follow_redirects(bool on) { redirects_ = on; }

    git_fetch_options fetch_options();
    git_push_options push_options();
    // For a connection opened before the fetch, which the fetch then goes on with.
    git_remote_connect_options connect_options();
    git_remote_callbacks callbacks();

    // After a push: the references the server declined, "<ref>: <status>".
    const std::vector<std::string>& declined() const { return declined_; }
    // What the server wrote on its progress channel, as "remote: " lines (bounded).
    std::string remote_text() const { return remote_lines_.text(); }
    // The deadline or stall bound ended the operation.
    bool timed_out() const { return timed_out_; }
    unsigned credential_requests() const { return requests_; }

private:
    static int on_credentials(git_credential** out, const char* url, const char* user, unsigned int allowed,
                              void* payload);
    static int on_certificate(git_cert* cert, int valid, const char* host, void* payload);
    static int on_transfer(const git_indexer_progress* stats, void* payload);
    static int on_sideband(const char* text, int len, void* payload);
    static int on_pack(int stage, uint32_t current, uint32_t total, void* payload);
    static int on_push_transfer(unsigned int current, unsigned int total, size_t bytes, void* payload);
    static int on_push_update(const char* refname, const char* status, void* payload);
    int check_time();
    template <class Options>
    Options options_with(int (*init)(Options*, unsigned), unsigned version);

    NetworkBounds bounds_;
    std::chrono::steady_clock::time_point start_, last_;
    std::optional<std::string> token_;
    std::optional<SshKey> key_;
    HostKeyTrust trust_;
    std::string key_log_target_;
    bool redirects_ = true;
    unsigned requests_ = 0;
    bool key_offered_ = false;
    bool timed_out_ = false;
    std::vector<std::string> declined_;
    RemoteLines remote_lines_;
};

}  // namespace git
