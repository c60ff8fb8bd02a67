// The page's plugin-command grants: which "plugin:<plugin>|<command>" calls the main
// window's local page may make. The application's own commands never pass through here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace framework {

// Every granted command name, sorted.
const std::vector<std::string>& granted_commands();

// Allowed when the command is granted for the local page of a window whose label
// matches "main"; everything else is refused.
bool is_granted(std::string_view command, std::string_view window_label, bool local_origin);

// The opener's URL scope: mailto:*, tel:*, http://*, https://*.
bool opener_url_allowed(std::string_view url);

}  // namespace framework
