/*
 * Describes child processes and their bounds, and turns their results into error texts; nothing is
 * started here. The builders share one base command and add the program, arguments and any extra
 * environment. A caller runs a local command with the bounds from `local_run_options`, then passes
 * the result to `run_failure`, where empty text means success. Both of these read the same stall
 * setting, so the text names the limit that applied to the run.
 */
#include "git/git_program.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "git/transport.h"
#include "util/env_setting.h"
#include "util/user_info.h"

namespace git {

namespace {

// The transports a clone may use; whatever the user's configuration allows besides
// (a local path, "file", "ext", a helper) stays refused, here and behind a redirect.
constexpr std::string_view kAllowedProtocols = "https:http:ssh:git";

process::Command base_command(const std::filesystem::path& folder) {
    process::Command c;
    c.cwd = folder.string();
    c.env_remove = repository_variables();
    c.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
    // A child that tries to read gets end of file at once instead of waiting. Callers with input
    // to send must replace this, as the filter driver does.
    c.in = process::Stdio::Null;
    c.out = process::Stdio::Pipe;
    c.err = process::Stdio::Pipe;
    return c;
}

}  // namespace

const std::vector<std::string>& repository_variables() {
    // git's own list of the variables local to one repository (`git rev-parse
    // --local-env-vars`) without the configuration ones, which are the user's, plus
    // those that steer the search for a repository.
    static const std::vector<std::string> names = {
        "GIT_DIR",           "GIT_WORK_TREE",       "GIT_IMPLICIT_WORK_TREE", "GIT_INDEX_FILE",
        "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_COMMON_DIR", "GIT_NAMESPACE",
        "GIT_PREFIX",        "GIT_INTERNAL_SUPER_PREFIX", "GIT_SHALLOW_FILE", "GIT_GRAFT_FILE",
        "GIT_NO_REPLACE_OBJECTS", "GIT_REPLACE_REF_BASE", "GIT_QUARANTINE_PATH", "GIT_CEILING_DIRECTORIES",
        "GIT_DISCOVERY_ACROSS_FILESYSTEM",
    };
    return names;
}

process::Command git_command(const std::filesystem::path& folder, std::vector<std::string> args) {
    process::Command c = base_command(folder);
    c.program = "git";
    c.args = std::move(args);
    return c;
}

process::Command git_network_command(const std::filesystem::path& folder, std::vector<std::string> args) {
    NetworkBounds b = NetworkBounds::from_settings();
    // Git takes whole seconds; a fraction rounds up so the bound is never shorter.
    const long stall_s = static_cast<long>(std::chrono::ceil<std::chrono::seconds>(b.stall).count());
    // These options have to precede the caller's arguments, since git takes `-c` only before the
    // subcommand. The general "never" covers whatever the specific entries below do not allow.
    std::vector<std::string> all = {"-c", "protocol.allow=never"};
    for (std::string_view p : {"https", "http", "ssh", "git"})
        all.insert(all.end(), {"-c", fmt::format("protocol.{}.allow=always", p)});
    // Together these make git give up on an HTTP transfer that stays below one byte per second for
    // `stall_s` seconds.
    all.insert(all.end(), {"-c", "http.lowSpeedLimit=1", "-c", fmt::format("http.lowSpeedTime={}", stall_s)});
    all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    process::Command c = git_command(folder, std::move(all));
    // Overrides every protocol.*.allow of the user's configuration.
    c.env.emplace_back("GIT_ALLOW_PROTOCOL", std::string(kAllowedProtocols));
    // Batch mode: a password or host-key question fails instead of waiting.
    const char* own = std::getenv("GIT_SSH_COMMAND");
    // The user's own ssh command is kept and extended; an empty variable counts as unset.
    std::string ssh = own && *own ? std::string(own) : std::string("ssh");
    // Probes go out every 15 seconds, so a stall of 60 allows 60 / 15 = 4 unanswered ones. A stall
    // under 15 would divide to 0, which `max` raises to 1.
    ssh += fmt::format(" -o BatchMode=yes -o ConnectTimeout=10 -o ServerAliveInterval=15 -o ServerAliveCountMax={}",
                       std::max<long>(1, stall_s / 15));
    c.env.emplace_back("GIT_SSH_COMMAND", ssh);
    c.out = process::Stdio::Null;
    return c;
}

// The line reaches the shell as one argument and is parsed there, so whoever builds it must quote
// inserted text, as `clean_command_line` does with the path.
process::Command configured_command(const std::filesystem::path& folder, std::string line) {
    process::Command c = base_command(folder);
    c.program = "/bin/sh";
    c.args = {"-c", std::move(line)};
    return c;
}

std::chrono::milliseconds local_stall() {
    return util::env::seconds("VOREL_GIT_STALL_S", std::chrono::seconds(60), "VOREL_GIT_STALL_SECS");
}

process::RunOptions local_run_options(std::size_t out_limit) {
    process::RunOptions o;
    o.quiet = local_stall();
    o.out_limit = out_limit;
    // `run_failure` reports a cut output as a failure, so partial output is not taken for a full
    // answer.
    o.end_past_out_limit = true;
    o.err_limit = 8 * 1024;
    // The end is kept because `last_lines` reports the final lines.
    o.err_keep = process::Capture::Keep::Tail;
    return o;
}

std::string last_lines(std::string_view err, std::size_t count) {
    std::vector<std::string_view> lines;
    for (size_t at = 0; at < err.size();) {
        // Without a final newline the line ends at the end of the text; `at` then passes the size
        // and the loop stops.
        size_t nl = std::min(err.find('\n', at), err.size());
        std::string_view line = err.substr(at, nl - at);
        at = nl + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        // Trailing "\r" must already be gone, or a meter line would be cut to nothing:
        // "10%\r50%\r" is first trimmed to "10%\r50%", then reduced to "50%".
        if (size_t cr = line.rfind('\r'); cr != std::string_view::npos) line.remove_prefix(cr + 1);
        if (!line.empty()) lines.push_back(line);
    }
    std::string out;
    // With 6 lines and a count of 4 this starts at index 2; with fewer lines than the count, at 0.
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
        if (!out.empty()) out += ' ';
        out += lines[i];
    }
    return util::mask_user_info(out);
}

// The bounds are checked before the exit status, so a run that was stopped is explained by its
// limit and not by how the process ended.
std::string run_failure(const process::RunResult& r, std::string_view what) {
    if (r.stalled) {
        const auto stall = local_stall();
        return fmt::format("{} wrote nothing for {} second{} and was stopped", what, util::env::seconds_text(stall),
                           stall == std::chrono::seconds(1) ? "" : "s");
    }
    if (r.timed_out) return fmt::format("{} did not finish in time", what);
    if (r.out_truncated) return fmt::format("{} answered more than {} bytes and was stopped", what, r.out.size());
    if (r.status.success()) return {};
    std::string lines = last_lines(r.err);
    // A program that failed without writing anything readable is described by its exit status.
    return fmt::format("{} failed: {}", what, lines.empty() ? r.status.describe() : lines);
}

}  // namespace git
