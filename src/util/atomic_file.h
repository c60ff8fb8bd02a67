// Whole-file writes that never leave a half-written target: temporary file in the
// same folder, write, fsync, rename over the target. An existing file keeps its mode;
// a new one gets `new_mode`. On failure the old file is intact and the temporary is gone.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace util {

// Error text is "<operation> <path>: <system error text> (os error N)".
// With `force_mode` the file gets `new_mode` even when it existed with another mode
// (secrets: whatever mode an old file had, it ends up private).
Expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view data,
                                              mode_t new_mode = 0644, bool force_mode = false);

// Formats errno the way the application's error texts quote OS errors.
std::string os_error_text(int err);

}  // namespace util
