// Commit every change of the working tree on HEAD, signed by the repository's Git
// identity, else by the identity the caller gives, else by the fallback identity.
#pragma once

#include <optional>
#include <string>

#include "git/error.h"

struct git_signature;
struct git_repository;

namespace git {

// Answers the new commit's short identifier (at least core.abbrev digits).
Result<std::string> commit_all(const std::string& path, std::string_view message,
                               const std::optional<std::string>& author_name,
                               const std::optional<std::string>& author_email);

// "Vorel" <no-reply@web domain>, stamped now. The caller frees the signature.
int fallback_signature(git_signature** out);
// The identity chain for a repository whose Git configuration gives none.
int commit_signature(git_signature** out, const std::optional<std::string>& name,
                     const std::optional<std::string>& email);
// The repository's configured identity, else the fallback identity.
int default_or_fallback_signature(git_signature** out, git_repository* repo);

}  // namespace git
