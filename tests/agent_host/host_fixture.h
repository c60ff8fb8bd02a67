// Runs the host's clients against the scenario agent (tests/peers/acp) as an external
// program, and records what reaches the window.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "agent_host/agent_client.h"
#include "peers_support.h"
#include "runtime/asio_runtime.h"
#include "workspace/repos.h"
#include "workspace/state.h"

namespace hosttest {

using agent_host::Json;

// Carries the outcome of a coroutine into a promise. The promise is held by shared pointer because
// the coroutine outlives the call to `spawn` that started it.
template <class T>
asio::awaitable<void> deliver(asio::awaitable<T> a, std::shared_ptr<std::promise<T>> p) {
    try {
        // A void coroutine yields nothing to pass on, so the two forms of `set_value` need
        // separate branches at compile time.
        if constexpr (std::is_void_v<T>) {
            co_await std::move(a);
            p->set_value();
        } else {
            p->set_value(co_await std::move(a));
        }
    } catch (...) {
        // Hands the exception to whoever calls `get`, which rethrows it there. If it escaped
        // instead, the waiter would see only a broken promise.
        p->set_exception(std::current_exception());
    }
}

// Starts a coroutine on the process runtime; its result arrives in the future.
template <class T>
std::future<T> spawn(asio::awaitable<T> a) {
    auto p = std::make_shared<std::promise<T>>();
    // Taken before the promise is shared with the runtime. Dropping this future does not wait for
    // the coroutine, unlike one from std::async.
    auto f = p->get_future();
    asio::co_spawn(runtime::io_context(), deliver(std::move(a), p), asio::detached);
    return f;
}

// Runs a coroutine on the process runtime and waits for its result.
template <class T>
T run(asio::awaitable<T> a) {
    // Blocks the calling thread, so call it from the test's thread; on a runtime thread it could
    // wait for work that needs that same thread. An exception from the coroutine comes out here.
    return spawn(std::move(a)).get();
}

struct Event {
    std::string name;
    Json payload;
};

class Window {
public:
    // The callbacks keep a plain pointer to this window, so it has to outlive the host and clients
    // that got them.
    agent_host::HostWindow host() {
        agent_host::HostWindow w;
        w.emit = [this](const std::string& name, const Json& payload) -> std::optional<std::string> {
            std::lock_guard lock(mu_);
            // A refused event is not recorded and wakes nobody. Returning no text means the event
            // was delivered.
            if (name == fail_event_) return std::string("the page refused the event");
            events_.push_back({name, payload});
            cv_.notify_all();
            return std::nullopt;
        };
        w.open_url = [this](const std::string& url, std::function<void(std::optional<std::string>)> done) {
            {
                std::lock_guard lock(mu_);
                opened_.push_back(url);
            }
            done(opener_error_);
        };
        return w;
    }
    // Waits for the first event of that name from index `from`; its index.
    std::size_t wait_for(const std::string& name, std::size_t from = 0) {
        std::unique_lock lock(mu_);
        std::size_t found = 0;
        // The check runs before the first wait, so an event that arrived earlier also counts. Pass
        // the current number of events as `from` to see only later ones.
        bool ok = cv_.wait_for(lock, std::chrono::seconds(20), [&] {
            for (std::size_t i = from; i < events_.size(); ++i)
                if (events_[i].name == name) {
                    found = i;
                    return true;
                }
            return false;
        });
        if (!ok) throw std::runtime_error("no event " + name);
        return found;
    }
    // Returns a copy, because the vector may grow and move its elements as soon as the lock is
    // gone. An index past the end throws.
    Event at(std::size_t i) {
        std::lock_guard lock(mu_);
        return events_.at(i);
    }
    std::vector<Event> events() {
        std::lock_guard lock(mu_);
        return events_;
    }
    std::vector<std::string> opened() {
        std::lock_guard lock(mu_);
        return opened_;
    }
    // Given to `done` by each `open_url`; empty reports success.
    std::optional<std::string> opener_error_;
    std::string fail_event_;

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    std::vector<std::string> opened_;
};

// Settings handed to the scenario agent through its environment. An empty path leaves its variable
// out altogether.
struct Scenario {
    int auth = 1;
    std::string init = "ok";
    std::filesystem::path starts;
    std::filesystem::path init_log;
};

inline agent_host::ExternalLaunch scenario_launch(const Scenario& s) {
    acp::ChildProgram p{.program = testsupport::node_program(),
                        .args = {(testsupport::peers_dir() / "acp" / "scenario_agent.mjs").string()}};
    p.env = {{"SCENARIO_AUTH", std::to_string(s.auth)}, {"SCENARIO_INIT", s.init}};
    if (!s.starts.empty()) p.env.emplace_back("SCENARIO_STARTS", s.starts.string());
    if (!s.init_log.empty()) p.env.emplace_back("SCENARIO_INIT_LOG", s.init_log.string());
    return {p};
}

// A workspace whose data lives in `data`; with `repo`, that folder is linked into the
// profile "local" and opened, as the window does before the chat opens a session.
inline std::shared_ptr<workspace::WorkspaceState> workspace_at(const std::filesystem::path& data,
                                                               const std::filesystem::path& repo = {}) {
    auto state = std::make_shared<workspace::WorkspaceState>(data);
    if (repo.empty()) return state;
    if (!workspace::set_profile(*state, "local")) throw std::runtime_error("no profile");
    auto view = workspace::link_folder(*state, repo, std::nullopt);
    // `view` is tested first, since its repository id can be read only when linking succeeded.
    if (!view || !workspace::open_repo(*state, view->repo.id)) throw std::runtime_error("cannot open " + repo.string());
    return state;
}

// A file that cannot be opened gives an empty list, the same as an empty file.
inline std::vector<std::string> lines_of(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace hosttest
