// The asynchronous runtime: worker threads running an asio io_context (tasks and
// coroutines, which never block), a bounded pool for short blocking steps (file
// system, libgit2) and a serial executor with its own thread for ordered work.
// Asio itself stays out of this header; coroutine code includes runtime/asio_runtime.h.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace runtime {

class Runtime {
public:
    // The process-wide runtime, started on first use.
    static Runtime& instance();

    // Runs `fn` on a worker thread of the io_context.
    void spawn(std::function<void()> fn);
    // Runs `fn` on the blocking pool, so a slow body never holds up a worker.
    void spawn_blocking(std::function<void()> fn);
    // Runs `fn` on the serial executor's own thread, one after another in the order given.
    void spawn_serial(std::function<void()> fn);
    // Runs `fn` on a worker thread, one after another in the order given (the intake of
    // the page's messages).
    void spawn_ordered(std::function<void()> fn);
    // Calls `fn` after `ms` milliseconds on a worker thread.
    void after(unsigned ms, std::function<void()> fn);

    // For the application's end, once its tasks have ended: work not yet started is
    // dropped, each thread ends after the step it is running, and the threads are
    // joined. True when they all were within `limit`; the runtime runs nothing more.
    bool stop(std::chrono::milliseconds limit);

    struct Impl;
    Impl& impl() { return *impl_; }

    ~Runtime();

private:
    Runtime();
    std::unique_ptr<Impl> impl_;
};

}  // namespace runtime
