// Reads the answer of `git status --porcelain=v2 -z` into the list libgit2's status
// walk gives: one entry per path with libgit2's status bits, sorted by path. A path git
// lists twice (removed from the index yet still on disk) carries the bits of both.
// Header lines ("# ...") are passed over; anything else that is not an entry as git
// writes it fails the whole answer.
#pragma once

#include <string>
#include <string_view>

#include "git/fast_status.h"
#include "util/expected.h"

namespace git {

util::Expected<BitsList, std::string> parse_porcelain_status(std::string_view text);

}  // namespace git
