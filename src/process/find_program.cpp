/*
 * Tries the directories from left to right and returns the first match.
 */
#include "process/find_program.h"

#include <sys/stat.h>
#include <unistd.h>

namespace process {

std::optional<std::string> find_program(std::string_view name, std::string_view path_list) {
    // A null byte would end the path early at c_str(), so another file would be checked than the
    // one named.
    if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    while (true) {
        auto colon = path_list.find(':');
        std::string_view dir = path_list.substr(0, colon);
        if (!dir.empty() && dir.front() == '/') {
            std::string candidate(dir);
            if (candidate.back() != '/') candidate += '/';
            candidate += name;
            struct stat st {};
            // Directories can pass the X_OK test too, hence the regular-file test; stat follows
            // symbolic links.
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        path_list.remove_prefix(colon + 1);
    }
}

}  // namespace process
