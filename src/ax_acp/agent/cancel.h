// The cancellation token of one prompt: set once, seen by every holder of a copy,
// and awaitable so a model call can be raced against it.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>

namespace ax_acp {

class CancelToken {
public:
    CancelToken();

    void cancel() const;
    bool is_cancelled() const;
    // Completes once the token is set (at once when it is set already). Abandoning
    // the wait (a lost race) is safe.
    asio::awaitable<void> wait() const;

    bool same_as(const CancelToken& o) const { return state_ == o.state_; }

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace ax_acp
