#include "git/url_clone.h"

#include <vector>
#include <system_error>

#include <fmt/format.h>

#include "git/clone_address.h"
#include "git/clone_mark.h"
#include "git/clone_slots.h"
#include "git/git_program.h"
#include "git/init.h"
#include "git/transport.h"
#include "log/log.h"
#include "process/run.h"
#include "util/env_setting.h"

namespace git {

namespace {

constexpr std::string_view kTarget = "vorel_lib::git::clone";

std::string failure_text(const process::RunResult& r) {
    if (r.timed_out) return "the remote did not answer in time";
    if (r.stalled) {
        const auto stall = NetworkBounds::from_settings().stall;
        return fmt::format("the remote sent nothing for {} second{}", util::env::seconds_text(stall),
                           stall == std::chrono::seconds(1) ? "" : "s");
    }
    std::string lines = last_lines(r.err);
    return lines.empty() ? r.status.describe() : lines;
}

process::RunOptions run_options() {
    process::RunOptions o;
    o.timeout = NetworkBounds::from_settings().deadline;
    o.err_limit = 8 * 1024;
    o.err_keep = process::Capture::Keep::Tail;
    return o;
}

void remove_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace

std::optional<std::string> refuse_clone_address(std::string_view address) {
    auto problem = clone_address_problem(address);
    if (!problem) return std::nullopt;
    std::string text = "Failed to prepare fetch: " + *problem;
    vlog::error(kTarget, "{}", text);
    return text;
}

asio::awaitable<util::Expected<void, std::string>> clone_url(std::string address, std::filesystem::path folder) {
    if (auto refused = refuse_clone_address(address)) co_return util::unexpected(std::move(*refused));

    // Commands are built before the awaits: GCC 12 cannot keep an initializer list's
    // array in a coroutine frame. The progress meter is what shows that data arrives.
    // The mark goes into the new repository before anything is fetched; a process that
    // is killed mid-clone leaves a folder that the next start can tell is its own.
    std::vector<std::string> fetch_args{"-c",       "init.defaultBranch=" + initial_branch(),
                                        "clone",    "--no-checkout",
                                        "--config", std::string(kCloneMarkKey) + "=true",
                                        "--progress", "--",
                                        address,    folder.string()};
    std::vector<std::string> born_args{"rev-parse", "-q", "--verify", "HEAD"};
    std::vector<std::string> checkout_args{"checkout", "-q"};
    std::vector<std::string> unmark_args{"config", "--unset", std::string(kCloneMarkKey)};
    process::Command fetch = git_network_command(folder, std::move(fetch_args));
    process::Command born = git_network_command(folder, std::move(born_args));
    process::Command checkout = git_network_command(folder, std::move(checkout_args));
    process::Command unmark = git_network_command(folder, std::move(unmark_args));
    process::RunOptions fetch_options = run_options();
    fetch_options.quiet = NetworkBounds::from_settings().stall;

    CloneHold hold(folder);
    auto turn = take_clone_slot();
    CloneSlot slot = co_await std::move(turn);
    auto fetched = co_await process::run(std::move(fetch), fetch_options);
    if (!fetched) {
        std::string text = "Failed to prepare fetch: " + fetched.error();
        vlog::error(kTarget, "{}", text);
        co_return util::unexpected(std::move(text));
    }
    if (!fetched->status.success()) {
        remove_folder(folder);
        co_return util::unexpected("Failed to fetch and checkout: " + failure_text(*fetched));
    }
    // An empty remote leaves HEAD on a branch yet to be born: nothing to check out.
    auto checked = co_await process::run(std::move(born), run_options());
    const bool unborn = checked && checked->status.code == 1;
    if (checked && checked->status.success()) checked = co_await process::run(std::move(checkout), run_options());
    // A complete clone keeps no mark: a folder the user keeps after removing its entry
    // must never look left over.
    if (unborn || (checked && checked->status.success()))
        checked = co_await process::run(std::move(unmark), run_options());
    if (!checked || !checked->status.success()) {
        remove_folder(folder);
        co_return util::unexpected("Failed to checkout: " + (checked ? failure_text(*checked) : checked.error()));
    }
    co_return util::Expected<void, std::string>{};
}

}  // namespace git
