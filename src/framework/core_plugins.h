// The framework's own modules reachable from the page ("plugin:app|version",
// "plugin:event|listen", "plugin:path|resolve_directory", "plugin:window|title", ...).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/plugin.h"

namespace framework {

std::vector<std::unique_ptr<Plugin>> make_core_plugins();

// The stock plugins the application registers by name.
// The stores the page may open, by file name in the application-data folder, each
// writable or read-only for the page. The page reaches no other file.
using PageStores = std::map<std::string, bool /*writable*/, std::less<>>;
std::unique_ptr<Plugin> make_store_plugin(PageStores page_stores);
std::unique_ptr<Plugin> make_log_plugin();
std::unique_ptr<Plugin> make_opener_plugin();
std::unique_ptr<Plugin> make_os_plugin();
std::unique_ptr<Plugin> make_dialog_plugin();
std::unique_ptr<Plugin> make_clipboard_plugin();

// Launches the desktop's default handler for an address through GIO (argv, never a
// shell) and calls `done` with nothing, or the launch's error text. Main thread only.
void open_in_browser(const std::string& uri, std::function<void(std::optional<std::string>)> done);

}  // namespace framework
