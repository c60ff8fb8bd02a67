// Fixtures of the agent core tests: a temporary folder, scoped environment
// variables and captured log records.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "log/log.h"
#include "support/temp_dir.h"

namespace axtest {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        path_ = testsupport::make_temp_dir("vorel-ax");
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& p) const { return path_ / p; }

private:
    fs::path path_;
};

inline void write_file(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Sets (or, with nullopt, removes) variables for the scope, restoring them after.
class EnvGuard {
public:
    void set(const std::string& name, std::optional<std::string> value) {
        if (std::find_if(saved_.begin(), saved_.end(), [&](auto& s) { return s.first == name; }) == saved_.end()) {
            const char* old = ::getenv(name.c_str());
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    ~EnvGuard() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Records as "LEVEL target: message".
class LogCapture {
public:
    LogCapture() {
        vlog::set_observer([this](vlog::Level l, std::string_view target, std::string_view msg) {
            std::lock_guard lock(mu_);
            lines_.push_back(std::string(vlog::level_name(l)) + " " + std::string(target) + ": " + std::string(msg));
        });
    }
    ~LogCapture() { vlog::set_observer({}); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

}  // namespace axtest

#include <future>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include "runtime/asio_runtime.h"

namespace axtest {

// Runs a coroutine on a strand of the runtime and waits for its result. `make`
// must outlive the call (its captures live in it).
template <class Make>
auto run_sync(Make& make) {
    auto strand = asio::make_strand(runtime::io_context());
    return asio::co_spawn(strand, make(), asio::use_future).get();
}

}  // namespace axtest
