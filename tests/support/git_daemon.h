// Test helper: `git daemon` serving every repository below a folder over git:// on a
// free 127.0.0.1 port (no namespace needed), ended by its process id when dropped.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "free_port.h"
#include "peer_process.h"

namespace testsupport {

class GitDaemon {
public:
    explicit GitDaemon(const std::filesystem::path& base) {
        // The free port may be taken again before the daemon binds it: try a few.
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = free_port();
            process_ = std::make_unique<PeerProcess>(
                std::vector<std::string>{"git", "daemon", "--export-all", "--reuseaddr", "--informative-errors",
                                         "--base-path=" + base.string(), "--listen=127.0.0.1",
                                         "--port=" + std::to_string(port_)},
                false);
            if (listening()) return;
            process_.reset();
        }
        throw std::runtime_error("git daemon did not start");
    }

    int port() const { return port_; }
    // "git://127.0.0.1:<port>/<path>"
    std::string url(const std::string& path) const { return "git://127.0.0.1:" + std::to_string(port_) + "/" + path; }

private:
    bool listening() const {
        for (int i = 0; i < 100; ++i) {
            if (port_accepts(port_)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    int port_ = 0;
    std::unique_ptr<PeerProcess> process_;
};

}  // namespace testsupport
