// Opening the system browser. The application supplies the launcher (the desktop's
// default handler for the address, as one argument, no shell, nothing waited for);
// without one, nothing can be opened.
#pragma once

#include <functional>
#include <string>

#include <asio/awaitable.hpp>

namespace vorel_agent {

// Calls `done` with true once the handler was launched, false when it could not be.
using BrowserLauncher = std::function<void(const std::string& url, std::function<void(bool)> done)>;

void set_browser_launcher(BrowserLauncher launcher);
asio::awaitable<bool> open_browser(std::string url);

}  // namespace vorel_agent
