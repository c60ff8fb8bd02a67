// A process-wide folder that the first setter fixes for good.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

namespace vorel_agent {

class SetOncePath {
public:
    // Stores the path when empty; otherwise answers the path already held.
    std::optional<std::filesystem::path> set(std::filesystem::path p) {
        std::lock_guard lock(mu_);
        if (value_) return value_;
        value_ = std::move(p);
        return std::nullopt;
    }
    std::optional<std::filesystem::path> get() const {
        std::lock_guard lock(mu_);
        return value_;
    }

private:
    mutable std::mutex mu_;
    std::optional<std::filesystem::path> value_;
};

}  // namespace vorel_agent
