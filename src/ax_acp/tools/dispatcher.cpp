/*
 * Carries out workspace tool calls: the name picks the tool, the JSON arguments are decoded into
 * that tool's own type, and the path or root is resolved against the session's folders before any
 * work starts. Reading a file and running a command go through the client if it declared the
 * ability, and otherwise use the local disk or a local process. Editing and writing share one
 * route: fetch the present text, build a diff, and give it with the new text to write_file_tool.
 * Local reads and listings run through runtime::blocking on copies of the folders.
 */
#include "ax_acp/tools/dispatcher.h"

#include <cerrno>

#include <fmt/format.h>

#include "runtime/blocking.h"
#include "ax_acp/protocol.h"
#include "ax_acp/tools/client_capabilities.h"
#include "ax_acp/tools/command_runner.h"
#include "ax_acp/tools/file_access.h"
#include "ax_acp/tools/local_files.h"
#include "ax_acp/tools/permission.h"
#include "ax_acp/tools/tool_args.h"
#include "ax_acp/workspace/paths.h"
#include "util/limits.h"
#include "util/os_error.h"
#include "util/utf8.h"

namespace ax_acp {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Counts matches that do not overlap, since each search resumes after the last match: "aa" occurs
// 2 times in "aaaa". An empty needle gives 3 for "ab" and 1 for an empty text.
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
    if (needle.empty()) {
        // Every boundary between characters, both ends included.
        std::size_t n = 1;
        for (std::size_t i = 0; i < text.size();) {
            i += util::decode_scalar(text, i).length;
            ++n;
        }
        return n;
    }
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

namespace {

std::string shown(const fs::path& p) { return util::path_text_lossy(p); }

// session_store.h declares a function with this name and parameter in the enclosing namespace;
// including it here would make these calls ambiguous.
Error os_error(int err) { return Error(util::os_error_text(err)); }

asio::awaitable<Result<ToolOutput>> read_file(const TurnContext& ctx, ReadArgs args) {
    auto path = resolve_tool_path(ctx.cwd, ctx.roots, args.root, args.path);
    if (!path) co_return fail(std::move(path).error());
    std::string text;
    if (client_capabilities(ctx).read_text_file) {
        json params;
        params["sessionId"] = ctx.session_id;
        params["path"] = canonicalize_lenient(*path).native();
        // The client is given the line and limit and does the selecting, so its answer is not cut
        // to lines again here.
        if (args.line) params["line"] = *args.line;
        if (args.limit) params["limit"] = *args.limit;
        auto answer = co_await ctx.connection->request(acp::client_method::fs_read_text_file, params);
        if (!answer) co_return fail(std::move(answer).error());
        if (!answer->is_object() || !answer->contains("content") || !(*answer)["content"].is_string())
            co_return fail("the client's read answer holds no text content");
        text = (*answer)["content"].get<std::string>();
    } else {
        const std::size_t max_bytes = util::limits::text_file_max_bytes();
        // The lambda owns copies of the folders and the path, so the blocking work does not depend
        // on references into the context.
        auto reader = [cwd = ctx.cwd, roots = ctx.roots, p = *path, max_bytes] {
            return read_confined_file(SessionFolders{cwd, roots}, p, max_bytes);
        };
        auto bytes = co_await runtime::blocking(std::move(reader));
        if (!bytes) {
            // EXDEV is how the confined read reports a path outside the session's folders, so it
            // gets its own message.
            if (bytes.error() == EXDEV) co_return fail(outside_workspace(*path));
            co_return fail(Error(read_error_text(bytes.error(), max_bytes)).context(fmt::format("reading {}", shown(*path))));
        }
        if (!util::is_valid_utf8(*bytes))
            co_return fail(Error("stream did not contain valid UTF-8").context(fmt::format("reading {}", shown(*path))));
        const std::uint64_t skip = args.line && *args.line > 0 ? *args.line - 1 : 0;
        std::optional<std::uint64_t> limit;
        if (args.limit) limit = *args.limit;
        if (skip == 0 && !limit && bytes->find('\r') == std::string::npos) {
            // Every line taken and none ends in "\r": the selection is the text itself
            // without its final line break.
            text = std::move(*bytes);
            // Just one break goes: "a\nb\n" becomes "a\nb", and "a\n\n" becomes "a\n".
            if (!text.empty() && text.back() == '\n') text.pop_back();
        } else {
            text = join_selected_lines(*bytes, skip, limit);
        }
    }
    // Counted before the cut, so the number covers the whole selection even when the text below is
    // shortened. That text then replaces the count in out.text.
    const std::size_t count = count_lines(text);
    ToolOutput out = ToolOutput::from_text(fmt::format("{} lines", count), false);
    out.text = truncate_tool_output(std::move(text));
    co_return out;
}

// Always works on the local disk. Without a path it lists the root itself; a relative path is
// taken from that root.
asio::awaitable<Result<ToolOutput>> list_directory(const TurnContext& ctx, ListArgs args) {
    auto root = resolve_root(ctx.cwd, ctx.roots, args.root);
    if (!root) co_return fail(std::move(root).error());
    fs::path dir = *root;
    if (args.path) dir = is_absolute_path(*args.path) ? fs::path(*args.path) : *root / *args.path;
    auto lister = [cwd = ctx.cwd, roots = ctx.roots, dir] {
        return list_confined_folder(SessionFolders{cwd, roots}, dir);
    };
    auto names = co_await runtime::blocking(std::move(lister));
    if (!names) {
        if (names.error().err == EXDEV) co_return fail(outside_workspace(dir));
        // Only a failure to open the folder is given the folder's name; a later failure is
        // returned with the system's text alone.
        if (names.error().opening) co_return fail(os_error(names.error().err).context(fmt::format("listing {}", shown(dir))));
        co_return fail(os_error(names.error().err));
    }
    std::string text;
    for (std::size_t i = 0; i < names->size(); ++i) {
        if (i > 0) text += '\n';
        text += (*names)[i];
    }
    co_return ToolOutput::from_text(std::move(text), false);
}

// Replaces one exact, unique occurrence. The file must exist, and both zero and several matches
// are refused, so the model has to quote enough text to mark a single place.
asio::awaitable<Result<ToolOutput>> edit_file(const TurnContext& ctx, std::string tool_call_id, EditArgs args) {
    auto path = resolve_tool_path(ctx.cwd, ctx.roots, args.root, args.path);
    if (!path) co_return fail(std::move(path).error());
    auto current = co_await read_current_text(ctx, *path);
    if (!current) co_return fail(std::move(current).error());
    if (!*current) co_return fail(fmt::format("{} does not exist", shown(*path)));
    // Refers into `current`, which must stay alive and unchanged until the write is done.
    const std::string& text = **current;
    // An empty old_string matches once only in an empty file, where new_string becomes the whole
    // text. In any other file it counts at least 2 and is refused.
    const std::size_t count = count_occurrences(text, args.old_string);
    if (count == 0) co_return fail(fmt::format("old_string not found in {}", shown(*path)));
    if (count > 1) co_return fail(fmt::format("old_string occurs {} times in {}; make it unique", count, shown(*path)));
    const std::size_t at = text.find(args.old_string);
    // In "a=1;b=2", replacing "b=2" by "b=3" finds at = 4 and joins "a=1;", "b=3" and the empty
    // rest from position 7.
    std::string updated = text.substr(0, at) + args.new_string + text.substr(at + args.old_string.size());
    json change = diff_content(canonicalize_lenient(*path), text, updated);
    co_return co_await write_file_tool(std::move(change), ctx, std::move(tool_call_id), "edit_file", *path, updated);
}

asio::awaitable<Result<ToolOutput>> write_file(const TurnContext& ctx, std::string tool_call_id, WriteArgs args) {
    auto path = resolve_tool_path(ctx.cwd, ctx.roots, args.root, args.path);
    if (!path) co_return fail(std::move(path).error());
    auto current = co_await read_current_text(ctx, *path);
    if (!current) co_return fail(std::move(current).error());
    // Unlike edit_file, a file that does not exist is no error here; the empty optional goes to
    // diff_content as the old text.
    json change = diff_content(canonicalize_lenient(*path), *current, args.content);
    co_return co_await write_file_tool(std::move(change), ctx, std::move(tool_call_id), "write_file", *path,
                                       args.content);
}

asio::awaitable<Result<ToolOutput>> run_command(const TurnContext& ctx, std::string tool_call_id, CommandArgs args) {
    auto dir = resolve_root(ctx.cwd, ctx.roots, args.root);
    if (!dir) co_return fail(std::move(dir).error());
    // The question names the command and its folder, so the user can judge it.
    PermissionQuestion question{tool_call_id, "run_command", {},
                                fmt::format("`{}` in {}", args.command, shown(*dir))};
    // Asked before either runner is chosen, so nothing starts without consent. A refusal is a tool
    // output the model can read, while a failure to ask is an Error.
    auto allowed = co_await request_tool_permission(ctx, std::move(question));
    if (!allowed) co_return fail(std::move(allowed).error());
    if (!*allowed) co_return ToolOutput::from_text("User rejected running this command.", true);
    if (client_capabilities(ctx).terminal)
        co_return co_await run_command_tool(ctx, std::move(tool_call_id), std::move(args.command), *dir);
    co_return co_await run_local_command(ctx, std::move(args.command), *dir);
}

}  // namespace

// Decoding comes first in every branch, so malformed arguments end the call before the tool does
// anything. Only the tools that write or run something take the call id. `ctx` is held by
// reference and must live until the coroutine has finished.
asio::awaitable<Result<ToolOutput>> dispatch_workspace_tool(const TurnContext& ctx, std::string tool_call_id,
                                                            std::string name, json args) {
    if (name == "read_file") {
        auto a = decode_tool_args<ReadArgs>(args);
        if (!a) co_return fail(std::move(a).error());
        co_return co_await read_file(ctx, std::move(*a));
    }
    if (name == "list_directory") {
        auto a = decode_tool_args<ListArgs>(args);
        if (!a) co_return fail(std::move(a).error());
        co_return co_await list_directory(ctx, std::move(*a));
    }
    if (name == "write_file") {
        auto a = decode_tool_args<WriteArgs>(args);
        if (!a) co_return fail(std::move(a).error());
        co_return co_await write_file(ctx, std::move(tool_call_id), std::move(*a));
    }
    if (name == "edit_file") {
        auto a = decode_tool_args<EditArgs>(args);
        if (!a) co_return fail(std::move(a).error());
        co_return co_await edit_file(ctx, std::move(tool_call_id), std::move(*a));
    }
    if (name == "run_command") {
        auto a = decode_tool_args<CommandArgs>(args);
        if (!a) co_return fail(std::move(a).error());
        co_return co_await run_command(ctx, std::move(tool_call_id), std::move(*a));
    }
    // A name that matches no branch is answered with an Error, so a new tool needs its own branch
    // above.
    co_return fail(fmt::format("unknown tool `{}`", name));
}

}  // namespace ax_acp
