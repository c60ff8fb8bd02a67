/*
 * Runs one program to its end while feeding its input and collecting its output. The run starts
 * the child, then spawns a feeder, a reader for each open output and an exit watch, which share
 * one RunState on one strand and so need no lock. Each task cancels the wake timer when it
 * finishes, and the main loop then looks again at whether to stop. After the loop the order
 * matters: end the group if needed, close the pipes, wait for the tasks, and only then read the
 * captures.
 */
#include "process/run.h"
#include "runtime/run_here.h"
#include "runtime/task_group.h"
#include "runtime/tuple_awaitable.h"

#include <algorithm>
#include <array>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace process {
namespace {

using asio::use_awaitable;
using clock = std::chrono::steady_clock;
using runtime::tuple_awaitable;

// Everything one run shares between its tasks; they all live on one strand.
struct RunState {
    explicit RunState(Child c, const RunOptions& o, const asio::any_io_executor& ex)
        : child(std::move(c)),
          out(o.out_limit, o.out_keep),
          err(o.err_limit, o.err_keep),
          wake(ex) {}
    Child child;
    Capture out, err;
    asio::steady_timer wake;
    int open_outputs = 0;
    std::optional<ExitStatus> status;
    // Starts at the launch, so a program that never prints anything can also be found quiet.
    clock::time_point last_output = clock::now();
    bool past_limit = false;  // standard output went past a limit that ends the run

    // A task's end may be what the run waits for.
    void task_done() { wake.cancel(); }
};

// Reads until end of file or an error, storing the bytes that came with an error too. With
// end_past_limit it stops at the first byte over the limit: for a limit of 10, ten bytes read on
// and the eleventh ends the run.
asio::awaitable<void> drain(RunState& st, Child::Stream& stream, Capture& cap, bool end_past_limit) {
    std::array<char, 65536> buf;
    while (true) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(buf), tuple_awaitable);
        if (n > 0) st.last_output = clock::now();
        cap.append(std::string_view(buf.data(), n));
        if (end_past_limit && cap.truncated()) {
            st.past_limit = true;
            break;
        }
        if (ec) break;
    }
    std::error_code ignored;
    stream.close(ignored);
    --st.open_outputs;
    st.task_done();
}

// Owns the input so that the buffer outlives the write. A write error is ignored because a program
// may exit without reading everything; the close gives it end of input.
asio::awaitable<void> feed(RunState& st, std::string input) {
    auto [ec, n] = co_await asio::async_write(st.child.in(), asio::buffer(input), tuple_awaitable);
    (void)ec;
    (void)n;
    std::error_code ignored;
    st.child.in().close(ignored);
    st.task_done();
}

asio::awaitable<void> watch_exit(RunState& st) {
    try {
        st.status = co_await st.child.wait();
    } catch (const std::exception&) {
    }
    st.task_done();
}

// Gives an error only when the start fails; a timeout, a stall, a linger or a cancellation comes
// back as a flag in the result.
asio::awaitable<util::Expected<RunResult, std::string>> run_on_strand(Command command, RunOptions o) {
    auto ex = co_await asio::this_coro::executor;
    auto started = Child::start(ex, command);
    if (!started) co_return util::unexpected(std::move(started).error());
    RunState st(std::move(*started), o, ex);
    // The feeder, the readers and the exit watch use `st`: the run awaits them all
    // before it goes away.
    runtime::TaskGroup tasks;
    RunResult result;

    if (st.child.in().is_open()) {
        if (o.input) {
            tasks.spawn(ex, feed(st, std::move(*o.input)));
        } else {
            // With nothing to feed, a program that reads its input sees the end at once instead of
            // waiting.
            st.child.in().close();
        }
    }
    for (auto* pair : {&st.child.out(), &st.child.err()}) {
        if (!pair->is_open()) continue;
        ++st.open_outputs;
        const bool is_out = pair == &st.child.out();
        tasks.spawn(ex, drain(st, *pair, is_out ? st.out : st.err, is_out && o.end_past_out_limit));
    }
    tasks.spawn(ex, watch_exit(st));

    const auto never = clock::time_point::max();
    const auto deadline = o.timeout.count() > 0 ? clock::now() + o.timeout : never;
    auto linger_until = never;
    bool end_group = false;
    while (true) {
        if (st.past_limit) {
            end_group = true;
            break;
        }
        // Tested before the deadline, so a run already complete is not reported as timed out.
        if (st.status && st.open_outputs == 0) break;
        // Set once, so output from leftover processes does not extend the linger.
        if (st.status && linger_until == never) linger_until = clock::now() + o.linger;
        auto now = clock::now();
        if (now >= deadline) {
            result.timed_out = true;
            end_group = true;
            break;
        }
        if (now >= linger_until) {
            result.lingered = true;
            end_group = true;
            break;
        }
        // Silence counts only while the program runs; after its exit the linger applies.
        const auto quiet_until = o.quiet.count() > 0 && !st.status ? st.last_output + o.quiet : never;
        if (now >= quiet_until) {
            result.stalled = true;
            end_group = true;
            break;
        }
        // New output does not move the timer. With a quiet limit of 5 s and output at 3 s, it
        // fires at 5 s, the loop finds the new limit at 8 s and waits again.
        st.wake.expires_at(std::min({deadline, linger_until, quiet_until}));
        co_await st.wake.async_wait(tuple_awaitable);
        auto cs = co_await asio::this_coro::cancellation_state;
        // A finished task, an expired timer and a cancellation all end the wait; this state tells
        // the last one apart. It is reset because the awaits that end the child would otherwise
        // throw.
        if (cs.cancelled() != asio::cancellation_type::none) {
            co_await asio::this_coro::reset_cancellation_state();
            result.cancelled = true;
            end_group = true;
            break;
        }
    }

    if (end_group) {
        co_await st.child.end(o.grace);
        std::error_code ignored;
        // A process that left the group may still hold a pipe open; closing our ends completes the
        // pending reads and writes.
        st.child.out().close(ignored);
        st.child.err().close(ignored);
        st.child.in().close(ignored);
    }
    // Let every task finish before the state they use goes away. The ends above
    // make them finish; a cancellation of the run does not cut this wait short.
    while (tasks.size() > 0) {
        co_await asio::this_coro::reset_cancellation_state();
        try {
            co_await tasks.wait();
        } catch (const std::system_error&) {
        }
    }
    // Whatever the program left running in its group ends with it.
    if (!end_group) st.child.kill();

    // Empty when the exit watch failed, which then reads as "unknown status".
    result.status = st.status.value_or(ExitStatus{});
    result.out = st.out.text();
    result.err = st.err.text();
    result.out_total = st.out.total();
    result.err_total = st.err.total();
    result.out_truncated = st.out.truncated();
    result.err_truncated = st.err.truncated();
    co_return result;
}

}  // namespace

util::Expected<RunResult, std::string> run_here(Command command, RunOptions options) {
    return runtime::run_here(run(std::move(command), std::move(options)));
}

asio::awaitable<util::Expected<RunResult, std::string>> run(Command command, RunOptions options) {
    auto ex = co_await asio::this_coro::executor;
    // The strand keeps the tasks of this run from overlapping even when several threads serve the
    // executor.
    co_return co_await asio::co_spawn(asio::make_strand(ex), run_on_strand(std::move(command), std::move(options)),
                                      use_awaitable);
}

}  // namespace process
