// The addresses a clone may be made from, and the entry name taken from one. Only the
// network forms are accepted: "https://", "http://", "ssh://" and "git://" addresses
// and the scp-like "[user@]host:path". A local path, "file://", a helper transport such
// as "ext::" or "fd::" and every other scheme are refused, so an address from the page
// never reaches the local disk or starts a program; so is a host or user that ssh or a
// proxy command would read as an option, also when it is percent-escaped.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace git {

inline constexpr std::size_t kCloneAddressMaxBytes = 4096;

// Why `address` cannot be cloned, in a text that holds nothing of the address; none
// when it has an accepted form.
std::optional<std::string> clone_address_problem(std::string_view address);

// The address's name for a workspace entry: the last "/" or ":" segment of the address
// without its user-info, query and fragment, trailing "/" and ".git" removed; empty
// when nothing is left.
std::string repo_name_from_url(std::string_view address);

}  // namespace git
