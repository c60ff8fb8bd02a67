/*
 * Renames a file to a free name beside it, built from the current UTC second and a counter for
 * names already taken.
 */
#include "sys/move_aside.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

namespace sys {

namespace {

std::string compact_utc_now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

}  // namespace

util::Expected<std::filesystem::path, int> move_aside(const std::filesystem::path& file) {
    const std::string base = file.native() + ".unreadable-" + compact_utc_now();
    for (int n = 1; n < 1000; ++n) {
        std::string candidate = n == 1 ? base : fmt::format("{}-{}", base, n);
        struct stat st {};
        // rename would replace an existing target, so taken names are skipped; lstat also counts a
        // dangling link as taken.
        if (::lstat(candidate.c_str(), &st) == 0) continue;
        if (::rename(file.c_str(), candidate.c_str()) == 0) return std::filesystem::path(candidate);
        return util::unexpected(errno);
    }
    // The plain name and the suffixes -2 to -999 were all taken.
    return util::unexpected(EEXIST);
}

}  // namespace sys
