#include "runtime/runtime.h"

#include <algorithm>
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
        guard.reset();
        serial_guard.reset();
        io.stop();
        serial.stop();
        for (auto& t : workers) t.join();
        serial_thread.join();
        pool.join();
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

void Runtime::after(unsigned ms, std::function<void()> fn) {
    auto timer = std::make_shared<asio::steady_timer>(impl_->io, std::chrono::milliseconds(ms));
    timer->async_wait([timer, fn = std::move(fn)](const std::error_code& ec) {
        if (!ec) fn();
    });
}

asio::io_context& io_context() { return Runtime::instance().impl().io; }
asio::thread_pool& blocking_pool() { return Runtime::instance().impl().pool; }

}  // namespace runtime
