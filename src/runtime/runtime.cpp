#include "runtime/runtime.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "runtime/asio_runtime.h"

namespace runtime {

namespace {
// Blocking steps are short (file I/O, libgit2 calls); waits never take a thread of
// this pool, so a small fixed bound is enough.
unsigned blocking_threads() { return std::clamp(std::thread::hardware_concurrency() * 2, 4u, 16u); }
}  // namespace

struct Runtime::Impl {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    asio::thread_pool pool{blocking_threads()};
    // The serial executor has a thread of its own, so no number of tasks can hold it up.
    asio::io_context serial;
    asio::executor_work_guard<asio::io_context::executor_type> serial_guard{serial.get_executor()};
    asio::strand<asio::io_context::executor_type> ordered{asio::make_strand(io)};
    std::vector<std::thread> workers;
    std::thread serial_thread;

    Impl() {
        unsigned n = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) workers.emplace_back([this] { io.run(); });
        serial_thread = std::thread([this] { serial.run(); });
    }
    ~Impl() {
        halt();
        join();
    }

    void halt() {
        guard.reset();
        serial_guard.reset();
        io.stop();
        serial.stop();
        pool.stop();
    }
    void join() {
        for (auto& t : workers)
            if (t.joinable()) t.join();
        if (serial_thread.joinable()) serial_thread.join();
        pool.join();
    }

    // A thread cannot be joined with a time limit, so one more thread joins them and
    // reports. A step of the blocking pool may sit in a library call that nothing can
    // interrupt (a libgit2 walk of a large repository, a read on a stalled network
    // file system); past the limit that joiner is left behind with it.
    bool stop(std::chrono::milliseconds limit) {
        halt();
        struct Joined {
            std::mutex mu;
            std::condition_variable cv;
            bool done = false;
        };
        auto joined = std::make_shared<Joined>();
        std::thread joiner([this, joined] {
            join();
            std::lock_guard lock(joined->mu);
            joined->done = true;
            joined->cv.notify_all();
        });
        std::unique_lock lock(joined->mu);
        if (!joined->cv.wait_for(lock, limit, [&] { return joined->done; })) {
            lock.unlock();
            joiner.detach();
            return false;
        }
        lock.unlock();
        joiner.join();
        return true;
    }
};

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {}
Runtime::~Runtime() = default;

Runtime& Runtime::instance() {
    // Deliberately never destroyed: worker threads may still be finishing tasks
    // while static destructors run at exit.
    static Runtime* rt = new Runtime();
    return *rt;
}

void Runtime::spawn(std::function<void()> fn) { asio::post(impl_->io, std::move(fn)); }

void Runtime::spawn_blocking(std::function<void()> fn) { asio::post(impl_->pool, std::move(fn)); }

void Runtime::spawn_serial(std::function<void()> fn) { asio::post(impl_->serial, std::move(fn)); }

void Runtime::spawn_ordered(std::function<void()> fn) { asio::post(impl_->ordered, std::move(fn)); }

bool Runtime::stop(std::chrono::milliseconds limit) { return impl_->stop(limit); }

void Runtime::after(unsigned ms, std::function<void()> fn) {
    auto timer = std::make_shared<asio::steady_timer>(impl_->io, std::chrono::milliseconds(ms));
    timer->async_wait([timer, fn = std::move(fn)](const std::error_code& ec) {
        if (!ec) fn();
    });
}

asio::io_context& io_context() { return Runtime::instance().impl().io; }
asio::thread_pool& blocking_pool() { return Runtime::instance().impl().pool; }

}  // namespace runtime
