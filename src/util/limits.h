// Size limits of what the application reads whole from outside, in one place. Each
// one that a user may need to raise is a setting: an environment variable holding a
// byte count, read at each use, with the default given here.
//
// | limit                       | variable                   | default |
// |-----------------------------|----------------------------|---------|
// | a key-value store file      | VOREL_STORE_MAX_BYTES      | 4 MiB   |
// | the workspace registry      | VOREL_REGISTRY_MAX_BYTES   | 16 MiB  |
// | a text file for the editor  | VOREL_TEXT_FILE_MAX_BYTES  | 10 MiB  |
// | (and for the agent's reads) |                            |         |
// | an agent's session file     | VOREL_SESSION_MAX_BYTES    | 64 MiB  |
// | (a save past it fails)      |                            |         |
// | one message from the page   | (fixed)                    | 16 MiB  |
// | what a Git filter driver    | VOREL_GIT_FILTER_MAX_BYTES | 256 MiB |
// | writes for one file         |                            |         |
// | what `git status` answers   | (fixed)                    | 256 MiB |
// | an SSH key file             | (fixed)                    | 64 KiB  |
// | a repository's Git config   | (fixed)                    | 1 MiB   |
//
// A file beyond its limit is treated as unreadable, without being read.
#pragma once

#include <cstddef>

namespace util::limits {

std::size_t store_max_bytes();
std::size_t registry_max_bytes();
std::size_t text_file_max_bytes();
std::size_t session_file_max_bytes();
std::size_t git_filter_max_bytes();

// The largest message the page sends is a 10 MiB file as base64 (13,981,016 bytes)
// inside its call envelope; this leaves room for the envelope and other arguments.
inline constexpr std::size_t kPageMessageMaxBytes = std::size_t{16} << 20;
// Values one page message may hold; bounds the memory its parsed form takes.
inline constexpr std::size_t kPageMessageMaxValues = 1'000'000;
inline constexpr std::size_t kKeyFileMaxBytes = std::size_t{64} << 10;
inline constexpr std::size_t kGitConfigMaxBytes = std::size_t{1} << 20;
inline constexpr std::size_t kGitStatusMaxBytes = std::size_t{256} << 20;

}  // namespace util::limits
