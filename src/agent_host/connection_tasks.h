// The coroutines one agent connection owns, and the order they end in. The serving
// task's main routine waits until the connection is released (the client lets go of
// it, the client ends, or the application ends). Serving then ends in its own order:
// requests still waiting fail, so each prompt turn reports its end. The turns still
// running are then cancelled and awaited, and the in-process agent, whose end of the
// pair has closed, is awaited through its own shutdown: a cancel would cut it short.
// Heavy: brings in Asio.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "agent_host/oneshot.h"
#include "runtime/task_group.h"

namespace agent_host {

class ConnectionTasks {
public:
    ConnectionTasks();
    ConnectionTasks(const ConnectionTasks&) = delete;
    ConnectionTasks& operator=(const ConnectionTasks&) = delete;

    // Starts the serving task or the in-process agent's task on the runtime. Neither
    // is cancelled: both end once the connection is released.
    void start(asio::awaitable<void> task);
    // Starts a prompt turn sent over the connection.
    void start_turn(asio::awaitable<void> turn);
    // Lets the main routine return; from any thread, more than once is harmless.
    void release();
    // For the main routine: resumes once the connection is released.
    asio::awaitable<void> released();
    // For the serving task once serving has ended: cancels the turns still running
    // and waits for them.
    asio::awaitable<void> end_turns();
    // Puts the connection in the application's background group, once its tasks are
    // started: the application's end releases it and waits for every task.
    static void keep_until_application_end(std::shared_ptr<ConnectionTasks> tasks);

private:
    static asio::awaitable<void> kept(std::shared_ptr<ConnectionTasks> tasks);

    runtime::TaskGroup serving_;
    runtime::TaskGroup turns_;
    std::mutex mu_;
    std::optional<Oneshot<bool>::Sender> lease_;  // under mu_; gone once released
    std::optional<Oneshot<bool>::Receiver> held_;
};

}  // namespace agent_host
