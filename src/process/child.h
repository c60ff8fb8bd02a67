// A running child whose pipes are Asio descriptors. Waiting suspends the calling
// coroutine and never blocks a thread. Ending a child ends its whole process group:
// SIGTERM, a grace period, then SIGKILL. Dropping a Child that was not ended kills
// the group at once. Use one Child from one strand at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include "process/command.h"
#include "util/expected.h"

namespace process {

inline constexpr std::chrono::milliseconds kDefaultGrace{2000};

class Child {
public:
    using Stream = asio::posix::stream_descriptor;

    // The error is the system's text, e.g. "No such file or directory (os error 2)".
    static util::Expected<Child, std::string> start(const asio::any_io_executor& ex,
                                                    const Command& command);

    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    ~Child();

    pid_t pid() const;
    // The pipes asked for with Stdio::Pipe; the others are not open. A caller may
    // move a stream out or close it (closing standard input signals end of input).
    Stream& in();
    Stream& out();
    Stream& err();

    // Suspends until the program itself has exited. Descendants it left in its
    // group may still run; `end` or the destructor ends them.
    asio::awaitable<ExitStatus> wait();
    std::optional<ExitStatus> try_wait();
    // Ends the whole group: SIGTERM, then SIGKILL once `grace` has passed with a
    // process still in it. Answers how the program itself ended.
    asio::awaitable<ExitStatus> end(std::chrono::milliseconds grace = kDefaultGrace);
    // SIGKILL to the whole group without waiting.
    void kill();

    struct State;

private:
    explicit Child(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

}  // namespace process
