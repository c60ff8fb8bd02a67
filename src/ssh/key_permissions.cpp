#include "ssh/key_permissions.h"

#include <sys/stat.h>

#include <cerrno>

#include "util/os_error.h"

namespace ssh {

std::optional<command::CommandError> set_private_key_permissions(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return command::CommandError::ssh("Failed to get private key metadata: " + util::os_error_text(errno));
    // Whatever the file had before, only its owner may read it: ssh refuses a key
    // that others can read.
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0)
        return command::CommandError::ssh("Failed to set private key permissions: " + util::os_error_text(errno));
    return std::nullopt;
}

}  // namespace ssh
