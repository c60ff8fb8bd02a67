// Runs one Git operation on the network Git pool and resumes the awaiting command
// with its result. A job that ends without a result (it threw) fails with the
// GitError "Task join error: {}".
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "command/command_error.h"
#include "command/task.h"
#include "git/network.h"

namespace hosted {

template <class R>
struct GitJob {
    std::function<R()> op;
    void operator()(std::function<void(R)> done) {
        git::run_network([op = std::move(op), done = std::move(done)] {
            try {
                done(op());
            } catch (const std::exception& e) {
                done(util::unexpected(command::CommandError::git(std::string("Task join error: ") + e.what())));
            } catch (...) {
                done(util::unexpected(command::CommandError::git("Task join error: task panicked")));
            }
        });
    }
};

template <class R>
command::Task<R> run_git_job(std::function<R()> op) {
    GitJob<R> job{std::move(op)};
    auto step = command::completion<R>(std::move(job));
    co_return co_await std::move(step);
}

}  // namespace hosted
