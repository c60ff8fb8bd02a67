// libgit2 failures as values: the message alone (what the Git commands show) and
// the full text with the class and code parts (what pull, push and publish show).
#pragma once

#include <string>
#include <string_view>

#include "command/command_error.h"
#include "util/expected.h"

namespace git {

struct Failure {
    int code = -1;   // the libgit2 return code
    int klass = 0;   // the error class of libgit2's last error, 0 when none
    std::string message;

    // "<message>; class=<Name> (<n>); code=<Name> (<n>)", each part only when named.
    std::string full_text() const;
};

// Captures libgit2's last error after a call answered `code` (< 0).
Failure last_failure(int code);

// The class and code parts of the full text, exposed for tests.
std::string_view class_name(int klass);  // empty when the class adds nothing
std::string_view code_name(int code);    // empty when the code adds nothing

template <class T>
using Result = util::Expected<T, command::CommandError>;
using Status = util::Expected<void, command::CommandError>;

// GitError carrying the message, or the full text.
inline command::CommandError message_error(const Failure& f) { return command::CommandError::git(f.message); }
inline command::CommandError full_error(const Failure& f) { return command::CommandError::git(f.full_text()); }
command::CommandError message_error(int code);
command::CommandError full_error(int code);

}  // namespace git
