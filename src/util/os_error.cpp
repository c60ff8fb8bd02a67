/*
 * Puts an errno value into words with its number; an error code takes that path only in the system
 * and generic categories, whose values are errno numbers on Linux.
 */
#include "util/os_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace util {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

std::string os_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os_error_text(ec.value());
    return ec.message();
}

bool is_system_failure(int err) {
    return err == EMFILE || err == ENFILE || err == ENOMEM || err == ENOBUFS || err == EIO;
}

}  // namespace util
