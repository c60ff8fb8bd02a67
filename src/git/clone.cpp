/*
 * Clones repositories with libgit2, either with an optional token or with an SSH key; a Session
 * supplies the fetch options in both cases. The SSH work sits in clone_over_ssh, which returns the
 * raw failure, while clone_with_ssh_key adds log records and turns the failure into a command
 * error. SSH clones name their remote kDeployRemote, and find_deploy_remote later looks for that
 * name.
 */
#include "git/clone.h"

#include <fmt/format.h>

#include "git/handles.h"
#include "git/service.h"
#include "log/log.h"

namespace git {

namespace {

constexpr std::string_view kTokenTarget = "vorel_lib::repos::command_clone_repo";
constexpr std::string_view kSshTarget = "vorel_lib::project::command_clone_frontend_app";

// The remote-creation hook of the SSH clones: whatever name libgit2 offers, the
// remote is "brelmont".
int create_deploy_remote(git_remote** out, git_repository* repo, const char*, const char* url, void*) {
    return git_remote_create(out, repo, kDeployRemote, url);
}

// libgit2 records "origin" as the checked-out branch's remote; point it at "brelmont".
void track_deploy_remote(git_repository* repo) {
    Reference head;
    // An empty clone has no HEAD commit and a detached HEAD has no branch, so there is nothing to
    // configure. For HEAD at refs/heads/main, the lines below set branch.main.remote to the deploy
    // remote and branch.main.merge to refs/heads/main.
    if (git_repository_head(out(head), repo) < 0 || git_repository_head_detached(repo) == 1) return;
    const char* name = git_reference_shorthand(head.get());
    Config cfg;
    if (git_repository_config(out(cfg), repo) < 0) return;
    (void)git_config_set_string(cfg.get(), fmt::format("branch.{}.remote", name).c_str(), kDeployRemote);
    (void)git_config_set_string(cfg.get(), fmt::format("branch.{}.merge", name).c_str(),
                                git_reference_name(head.get()));
}

// libgit2 takes C strings, so text after a NUL would be dropped and a shorter address or path
// used.
bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace

Status clone_with_token(const TokenCloneJob& job) {
    ensure_libgit2();
    if (has_nul(job.address)) return util::unexpected(command::CommandError::git("the address contains a NUL character"));
    Session session;
    // Without a token the session gets no credentials and the clone is anonymous.
    if (job.token) session.use_token(*job.token);
    git_clone_options opts;
    git_clone_options_init(&opts, GIT_CLONE_OPTIONS_VERSION);
    opts.fetch_opts = session.fetch_options();
    Repository repo;
    if (int rc = git_clone(out(repo), job.address.c_str(), job.destination.c_str(), &opts); rc < 0) {
        // Read right after the failed call, before other libgit2 work can replace the last error.
        Failure f = last_failure(rc);
        vlog::error(kTokenTarget, "Failed to clone {}: {}", job.address, f.full_text());
        return util::unexpected(command::CommandError::git(explain_token_rejection(f.message)));
    }
    repo.reset();
    vlog::debug(kTokenTarget, "Clone complete: {}", job.destination.string());
    return {};
}

SshKey app_ssh_key(const std::filesystem::path& data_dir) {
    return {data_dir / ".ssh" / "id_ed25519.pub", data_dir / ".ssh" / "id_ed25519"};
}

util::Expected<void, Failure> clone_over_ssh(const SshCloneJob& job) {
    ensure_libgit2();
    if (has_nul(job.address)) return util::unexpected(Failure{-1, 0, "the address contains a NUL character"});
    Session session;
    session.use_ssh_key(job.key, job.trust);
    session.log_key_failures_to(std::string(kSshTarget));
    git_clone_options opts;
    git_clone_options_init(&opts, GIT_CLONE_OPTIONS_VERSION);
    opts.fetch_opts = session.fetch_options();
    // Connects directly, even if the git configuration names a proxy. This must follow the
    // assignment above, which would overwrite it.
    opts.fetch_opts.proxy_opts.type = GIT_PROXY_NONE;
    opts.remote_cb = create_deploy_remote;
    Repository repo;
    if (int rc = git_clone(out(repo), job.address.c_str(), job.destination.c_str(), &opts); rc < 0)
        return util::unexpected(last_failure(rc));
    // Runs after the clone because git_clone writes the branch's configuration itself.
    track_deploy_remote(repo.get());
    return {};
}

Status clone_with_ssh_key(const SshCloneJob& job) {
    // clone_over_ssh checks this too; testing it here first returns the plain message without an
    // error record in the log.
    if (has_nul(job.address)) return util::unexpected(command::CommandError::git("the address contains a NUL character"));
    auto cloned = clone_over_ssh(job);
    if (!cloned) {
        vlog::error(kSshTarget, "Failed to clone: {}", cloned.error().full_text());
        return util::unexpected(full_error(cloned.error()));
    }
    vlog::debug(kSshTarget, "Clone complete: {}", job.destination.string());
    return {};
}

Result<bool> find_deploy_remote(const std::filesystem::path& data_dir, const std::string& path) {
    ensure_libgit2();
    std::filesystem::path full = data_dir / path;
    Repository repo;
    // The NUL test comes first, so a path cut short is never opened.
    if (has_nul(full.native()) || git_repository_open(out(repo), full.c_str()) < 0)
        return util::unexpected(command::CommandError::git("Cannot construct git repo."));
    Remote remote;
    // Any failed lookup answers false; only a repository that cannot be opened is an error.
    return git_remote_lookup(out(remote), repo.get(), kDeployRemote) == 0;
}

}  // namespace git
