// Operating-system failures as the application quotes them: "{message} (os error {code})".
#pragma once

#include <string>
#include <system_error>

namespace util {

std::string os_error_text(int err);
// A system error code reads as above; any other category gives its own message.
std::string os_error_text(const std::error_code& ec);

// True for a failure of the system itself rather than of the path or file it was
// asked about: descriptors or memory ran out (EMFILE, ENFILE, ENOMEM, ENOBUFS) or the
// device failed (EIO). Such a failure says nothing about where a path leads.
bool is_system_failure(int err);

}  // namespace util
