#include "git/url_clone.h"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "git/transport.h"
#include "log/log.h"
#include "process/run.h"

namespace git {

namespace {

constexpr std::string_view kTarget = "vorel_lib::git::clone";

bool has_control(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// The last few lines the program wrote to its error stream, passwords masked.
std::string last_lines(std::string_view err, size_t count = 4) {
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r' || err.back() == ' ')) err.remove_suffix(1);
    size_t at = err.size();
    for (size_t n = 0; n < count && at > 0; ++n) {
        size_t nl = err.rfind('\n', at - 1);
        at = nl == std::string_view::npos ? 0 : nl;
        if (at == 0) break;
    }
    std::string_view tail = err.substr(at);
    while (!tail.empty() && (tail.front() == '\n' || tail.front() == '\r')) tail.remove_prefix(1);
    std::string out;
    for (char c : tail) out += (c == '\n') ? ' ' : c == '\r' ? ' ' : c;
    return mask_passwords(out);
}

std::string failure_text(const process::RunResult& r) {
    if (r.timed_out) return "the remote did not answer in time";
    std::string lines = last_lines(r.err);
    return lines.empty() ? r.status.describe() : lines;
}

// The program with the connect and stall bounds of network work.
process::Command git_command(std::vector<std::string> args) {
    NetworkBounds b = NetworkBounds::from_settings();
    process::Command c;
    c.program = "git";
    c.args = {"-c", "http.lowSpeedLimit=1", "-c", fmt::format("http.lowSpeedTime={}", b.stall.count())};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
    // Batch mode: a password or host-key question fails instead of waiting.
    const char* own = std::getenv("GIT_SSH_COMMAND");
    std::string ssh = own && *own ? std::string(own) : std::string("ssh");
    ssh += fmt::format(" -o BatchMode=yes -o ConnectTimeout=10 -o ServerAliveInterval=15 -o ServerAliveCountMax={}",
                       std::max<long>(1, static_cast<long>(b.stall.count() / 15)));
    c.env.emplace_back("GIT_SSH_COMMAND", ssh);
    c.in = process::Stdio::Null;
    c.out = process::Stdio::Null;
    c.err = process::Stdio::Pipe;
    return c;
}

process::RunOptions run_options() {
    process::RunOptions o;
    o.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(NetworkBounds::from_settings().deadline);
    o.err_limit = 8 * 1024;
    o.err_keep = process::Capture::Keep::Tail;
    return o;
}

void remove_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

}  // namespace

std::string repo_name_from_url(std::string_view address) {
    while (!address.empty() && address.back() == '/') address.remove_suffix(1);
    size_t cut = address.find_last_of("/:");
    std::string_view name = cut == std::string_view::npos ? address : address.substr(cut + 1);
    while (name.size() >= 4 && name.substr(name.size() - 4) == ".git") name.remove_suffix(4);
    return std::string(name);
}

std::string mask_passwords(std::string_view text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t scheme = text.find("://", at);
        if (scheme == std::string_view::npos) break;
        size_t start = scheme + 3;
        size_t end = text.find_first_of("/ \t\n'\"", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view authority = text.substr(start, end - start);
        size_t atsign = authority.rfind('@');
        size_t colon = atsign == std::string_view::npos ? std::string_view::npos : authority.find(':');
        out.append(text.substr(at, start - at));
        if (colon != std::string_view::npos && colon < atsign) {
            out.append(authority.substr(0, colon + 1));
            out.append("***");
            out.append(authority.substr(atsign));
        } else {
            out.append(authority);
        }
        at = end;
    }
    out.append(text.substr(std::min(at, text.size())));
    return out;
}

asio::awaitable<util::Expected<void, std::string>> clone_url(std::string address, std::filesystem::path folder) {
    auto prepare_failed = [](const std::string& why) {
        std::string text = "Failed to prepare fetch: " + why;
        vlog::error(kTarget, "{}", text);
        return util::unexpected(std::move(text));
    };
    if (address.find('\0') != std::string::npos) co_return prepare_failed("the address contains a NUL character");
    if (address.empty()) co_return prepare_failed("the address is empty");
    if (has_control(address)) co_return prepare_failed("the address contains a control character");

    // Commands are built before the awaits: GCC 12 cannot keep an initializer list's
    // array in a coroutine frame.
    std::vector<std::string> fetch_args{"clone", "--no-checkout", "--", address, folder.string()};
    std::vector<std::string> checkout_args{"-C", folder.string(), "checkout", "-q"};
    process::Command fetch = git_command(std::move(fetch_args));
    process::Command checkout = git_command(std::move(checkout_args));
    auto fetched = co_await process::run(std::move(fetch), run_options());
    if (!fetched) co_return prepare_failed(fetched.error());
    if (!fetched->status.success()) {
        remove_folder(folder);
        co_return util::unexpected("Failed to fetch and checkout: " + failure_text(*fetched));
    }
    auto checked = co_await process::run(std::move(checkout), run_options());
    if (!checked || !checked->status.success()) {
        remove_folder(folder);
        co_return util::unexpected("Failed to checkout: " + (checked ? failure_text(*checked) : checked.error()));
    }
    co_return util::Expected<void, std::string>{};
}

}  // namespace git
