// The workspace code names the shared descriptor owner in its own namespace.
#pragma once

#include "util/unique_fd.h"

namespace workspace {
using UniqueFd = util::UniqueFd;
}  // namespace workspace
