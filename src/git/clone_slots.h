// How many clones by address run at once: at most the setting
// VOREL_GIT_CLONES_AT_ONCE (default 4), read at each use. A clone over the limit waits
// for its turn suspended, holding no thread, and clones start in the order they asked.
#pragma once

#include <asio/awaitable.hpp>

namespace git {

// A held turn; dropping it lets the next waiting clone start.
class CloneSlot {
public:
    CloneSlot() = default;
    CloneSlot(CloneSlot&& other) noexcept : held_(other.held_) { other.held_ = false; }
    CloneSlot& operator=(CloneSlot&&) = delete;
    ~CloneSlot();

private:
    friend asio::awaitable<CloneSlot> take_clone_slot();
    bool held_ = false;
};

asio::awaitable<CloneSlot> take_clone_slot();

}  // namespace git
