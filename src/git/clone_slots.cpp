/*
 * A gate shared by the whole process counts the running clones and queues the callbacks of those
 * that found no free turn. Dropping a held slot gives its turn back, and queued callbacks are
 * counted as running before they are called, so a resumed clone already owns its turn.
 */
#include "git/clone_slots.h"

#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "command/task.h"
#include "util/env_setting.h"

namespace git {

namespace {

std::size_t limit() {
    return util::env::whole("VOREL_GIT_CLONES_AT_ONCE", 4);
}

struct Gate {
    std::mutex mu;
    std::size_t running = 0;
    std::deque<std::function<void(bool)>> waiting;
};

// Never destroyed: a clone still waiting when the process ends holds no reference to
// freed memory.
Gate& gate() {
    static Gate* g = new Gate;
    return *g;
}

struct Enter {
    void operator()(std::function<void(bool)> done) const {
        Gate& g = gate();
        std::unique_lock lock(g.mu);
        // A newcomer queues behind those already waiting, even when a turn is free.
        if (g.waiting.empty() && g.running < limit()) {
            ++g.running;
            lock.unlock();
            done(true);
            return;
        }
        g.waiting.push_back(std::move(done));
    }
};

}  // namespace

asio::awaitable<CloneSlot> take_clone_slot() {
    auto entered = command::completion<bool>(Enter{});
    co_await std::move(entered);
    CloneSlot slot;
    slot.held_ = true;
    co_return slot;
}

CloneSlot::~CloneSlot() {
    if (!held_) return;
    Gate& g = gate();
    std::vector<std::function<void(bool)>> starting;
    {
        std::lock_guard lock(g.mu);
        --g.running;
        const std::size_t most = limit();
        // After a limit raised from 2 to 4, a drop that leaves one running starts up to three.
        while (!g.waiting.empty() && g.running < most) {
            ++g.running;
            starting.push_back(std::move(g.waiting.front()));
            g.waiting.pop_front();
        }
    }
    // Called without the lock, since a callback may need the same mutex.
    for (auto& start : starting) start(true);
}

}  // namespace git
