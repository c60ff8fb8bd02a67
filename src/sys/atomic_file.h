// Whole-file writes that never leave a half-written target: temporary file in the
// same folder, write, fsync, rename over the target. An existing file keeps its mode;
// a new one gets the caller's mode less the umask. On failure the old file is intact
// and the temporary is gone. A save never removes any file but its own temporary: the
// folder may be a user's, where a name proves nothing. Only the application's own
// folders are swept of what killed writers left, by the calls below.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "util/expected.h"
#include "util/os_error.h"

namespace sys {

struct AtomicWriteOptions {
    // Mode of a new file, less the umask (0600 for secrets).
    mode_t new_mode = 0666;
    // An existing file that the user may write, in a folder where no temporary file
    // can be created, is rewritten in place instead (editor saves).
    bool in_place_fallback = false;
    // The file ends up with `new_mode` even when it existed with another mode
    // (secrets: whatever mode an old file had, it becomes private).
    bool force_mode = false;
    // The name the temporary has in the target's folder before it replaces the target
    // (while written it has none where the file system allows); empty for one of the
    // writer's own.
    std::string temp_name;
};

// Writes `name` inside the folder `dirfd` (an O_PATH descriptor is enough). Refuses a
// target the user may not write (the open's own error, e.g. EACCES) and a target that
// is not a regular file (EISDIR for a folder, EINVAL otherwise). The error is errno.
util::Expected<void, int> write_file_atomic_at(int dirfd, const std::string& name, std::string_view data,
                                         const AtomicWriteOptions& options = {});

// Same for a path; the error text is "<system error text> (os error N)".
util::Expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view data,
                                              mode_t new_mode = 0666, bool force_mode = false);

// True for the names this writer gives its temporaries (and the longer names that
// earlier versions used).
bool is_leftover_temporary_name(std::string_view name);

// Removes the writer's temporaries in the folder `dirfd` that no live writer holds.
// Only for a folder the application owns, since it goes by the name alone. A caller
// that gives its saves temporary names of its own passes the test for them.
void remove_leftover_temporaries(int dirfd, bool (*is_temporary)(std::string_view) = is_leftover_temporary_name);

// The same for `dir` and the folders below it down to `depth` levels, never entering
// links or folders called one of `skip`. For the start-up sweep of the data folder.
void remove_leftover_temporaries_below(const std::filesystem::path& dir, int depth,
                                       std::initializer_list<std::string_view> skip = {});

// Tests run the named-temporary path on file systems that have unnamed files, too.
void force_named_temporaries_for_tests(bool on);

}  // namespace sys
