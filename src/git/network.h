// Network Git work (fetch, push, clone) runs on a pool of its own, so a remote that
// stalls never holds up status, commit or the editor's blocking work. libgit2 has no
// socket timeout: its callbacks end an operation once its bounds have passed, and
// `run_network_bounded` answers a caller even when a silent server keeps the thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace git {

void run_network(std::function<void()> job);

// Runs `job` on the network pool with a `claim` to call when it has its outcome: a
// true answer means the job answers its caller; false means `on_timeout` already
// answered because the job had not finished within `bound`.
void run_network_bounded(std::function<void(const std::function<bool()>& claim)> job, std::chrono::milliseconds bound,
                         std::function<void()> on_timeout);

}  // namespace git
