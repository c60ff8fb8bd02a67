/*
 * Keeps one process-wide launcher and turns its callback into an awaitable answer.
 */
#include "vorel_agent/common/browser.h"

#include <memory>
#include <mutex>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "ax_acp/agent/cancel.h"

namespace vorel_agent {

namespace {
std::mutex g_mu;
BrowserLauncher g_launcher;
}  // namespace

void set_browser_launcher(BrowserLauncher launcher) {
    std::lock_guard lock(g_mu);
    g_launcher = std::move(launcher);
}

asio::awaitable<bool> open_browser(std::string url) {
    BrowserLauncher launch;
    {
        std::lock_guard lock(g_mu);
        // Copied so that the launcher runs without the lock held and may be replaced meanwhile.
        launch = g_launcher;
    }
    if (!launch) co_return false;
    struct Answer {
        std::mutex mu;
        bool ok = false;
        ax_acp::CancelToken done;
    };
    // Shared with the callback, which may outlive this coroutine's frame.
    auto answer = std::make_shared<Answer>();
    launch(url, [answer](bool ok) {
        {
            std::lock_guard lock(answer->mu);
            answer->ok = ok;
        }
        // Signalled only after `ok` is stored, so the waiter wakes to the final answer.
        answer->done.cancel();
    });
    co_await answer->done.wait();
    std::lock_guard lock(answer->mu);
    co_return answer->ok;
}

}  // namespace vorel_agent
