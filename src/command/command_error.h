// The error of the local commands: twelve variants, serialised for the page as the
// bare variant name (no data) or a one-member object {"Variant": text}.
#pragma once

#include <string>

namespace command {

class CommandError {
public:
    enum class Kind {
        FailedToGetAppDataDir,
        FailedToCreateDirectory,
        GitError,
        InvalidRunner,
        SshError,
        FailedToGetStore,
        InvalidName,
        NoProfile,
        RepoNotFound,
        RepoMissing,
        OutsideWorkspace,
        Workspace,
    };

    static CommandError failed_to_get_app_data_dir() { return CommandError(Kind::FailedToGetAppDataDir, {}); }
    static CommandError failed_to_create_directory(std::string t) { return {Kind::FailedToCreateDirectory, std::move(t)}; }
    static CommandError git(std::string t) { return {Kind::GitError, std::move(t)}; }
    static CommandError invalid_runner() { return {Kind::InvalidRunner, {}}; }
    static CommandError ssh(std::string t) { return {Kind::SshError, std::move(t)}; }
    static CommandError failed_to_get_store(std::string t) { return {Kind::FailedToGetStore, std::move(t)}; }
    static CommandError invalid_name(std::string t) { return {Kind::InvalidName, std::move(t)}; }
    static CommandError no_profile() { return {Kind::NoProfile, {}}; }
    static CommandError repo_not_found(std::string t) { return {Kind::RepoNotFound, std::move(t)}; }
    static CommandError repo_missing(std::string t) { return {Kind::RepoMissing, std::move(t)}; }
    static CommandError outside_workspace(std::string t) { return {Kind::OutsideWorkspace, std::move(t)}; }
    static CommandError workspace(std::string t) { return {Kind::Workspace, std::move(t)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    bool has_text() const;
    const char* variant_name() const;

    // JSON text of the serialised form, e.g. "\"NoProfile\"" or "{\"GitError\":\"...\"}".
    std::string to_json() const;
    // The display text that log records quote.
    std::string display() const;

    bool operator==(const CommandError&) const = default;

private:
    CommandError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
    Kind kind_;
    std::string text_;
};

}  // namespace command
