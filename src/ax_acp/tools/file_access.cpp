/*
 * Gives the file tools one way to read and write text whether the file is reached through the
 * client or on the local disk; the route is chosen afresh in each call from the client's declared
 * capabilities, separately for reads and writes. A missing file comes back as an empty optional on
 * both routes, which keeps it distinct from a file with no text. Local disk work runs as a
 * blocking job that owns its inputs, and its errno results become messages here. A write touches
 * nothing until the permission question has been answered with yes.
 */
#include "ax_acp/tools/file_access.h"

#include <cerrno>

#include <fmt/format.h>

#include "runtime/blocking.h"
#include "ax_acp/protocol.h"
#include "ax_acp/tools/client_capabilities.h"
#include "ax_acp/tools/local_files.h"
#include "ax_acp/tools/permission.h"
#include "ax_acp/workspace/paths.h"
#include "util/limits.h"
#include "util/os_error.h"
#include "util/utf8.h"

namespace ax_acp {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// The client's error code that read_current_text takes to mean "no such file" instead of a failed
// read.
constexpr int kResourceNotFound = -32002;

}  // namespace

// A new file has no "oldText" key at all, while an existing empty file has "oldText": "", so the
// two stay distinguishable.
json diff_content(const fs::path& path, const std::optional<std::string>& old_text, const std::string& new_text) {
    json item;
    item["type"] = "diff";
    item["path"] = path.native();
    if (old_text) item["oldText"] = *old_text;
    item["newText"] = new_text;
    return item;
}

asio::awaitable<Result<std::optional<std::string>>> read_current_text(const TurnContext& ctx, const fs::path& path) {
    const std::string shown = util::path_text_lossy(path);
    if (client_capabilities(ctx).read_text_file) {
        json params;
        params["sessionId"] = ctx.session_id;
        params["path"] = canonicalize_lenient(path).native();
        auto answer = co_await ctx.connection->request(acp::client_method::fs_read_text_file, params);
        if (!answer) {
            if (answer.error().rpc_code() == kResourceNotFound) co_return std::optional<std::string>();
            co_return fail(fmt::format("client read of {} failed: {}", shown, answer.error().chain_text()));
        }
        // Checked before the text is taken out, since get<std::string>() throws on a value of
        // another type.
        if (!answer->is_object() || !answer->contains("content") || !(*answer)["content"].is_string())
            co_return fail(fmt::format("client read of {} failed: {}", shown, "the answer holds no text content"));
        co_return std::optional<std::string>((*answer)["content"].get<std::string>());
    }
    const std::size_t limit = util::limits::text_file_max_bytes();
    // SessionFolders holds only references, so the job keeps its own copies of the folders and
    // builds the view from them when it runs.
    auto reader = [folders = std::make_pair(ctx.cwd, ctx.roots), path, limit] {
        return read_confined_file(SessionFolders{folders.first, folders.second}, path, limit);
    };
    auto bytes = co_await runtime::blocking(std::move(reader));
    if (!bytes) {
        if (bytes.error() == ENOENT) co_return std::optional<std::string>();
        if (bytes.error() == EXDEV) co_return fail(outside_workspace(path));
        co_return fail(fmt::format("reading {}: {}", shown, read_error_text(bytes.error(), limit)));
    }
    // The text later goes into JSON, and nlohmann's dump throws by default on bytes that are not
    // UTF-8.
    if (!util::is_valid_utf8(*bytes))
        co_return fail(fmt::format("reading {}: {}", shown, "stream did not contain valid UTF-8"));
    co_return std::optional<std::string>(std::move(bytes).value());
}

asio::awaitable<Result<ToolOutput>> write_file_tool(json change, const TurnContext& ctx, std::string tool_call_id,
                                                    std::string tool_name, const fs::path& path,
                                                    const std::string& new_text) {
    // A copy goes into the question because the same change is moved into the output at the end.
    std::vector<json> shown_change{change};
    PermissionQuestion question{std::move(tool_call_id), std::move(tool_name), std::move(shown_change), std::nullopt};
    auto allowed = co_await request_tool_permission(ctx, std::move(question));
    if (!allowed) co_return fail(std::move(allowed).error());
    // A refusal is a normal output marked as an error; only a question that could not be settled
    // ends as a failed Result.
    if (!*allowed) co_return ToolOutput::from_text("User rejected this change.", true);

    if (client_capabilities(ctx).write_text_file) {
        json params;
        params["sessionId"] = ctx.session_id;
        params["path"] = canonicalize_lenient(path).native();
        params["content"] = new_text;
        auto answer = co_await ctx.connection->request(acp::client_method::fs_write_text_file, params);
        if (!answer) co_return fail(std::move(answer).error());
    } else {
        auto writer = [folders = std::make_pair(ctx.cwd, ctx.roots), path, new_text] {
            return write_confined_file(SessionFolders{folders.first, folders.second}, path, new_text);
        };
        auto written = co_await runtime::blocking(std::move(writer));
        if (!written) {
            // EXDEV is given its own message because the system's text for it speaks of links
            // across devices.
            if (written.error() == EXDEV) co_return fail(outside_workspace(path));
            co_return fail(util::os_error_text(written.error()));
        }
    }
    ToolOutput out;
    out.text = fmt::format("Wrote {}", util::path_text_lossy(path));
    out.content.push_back(std::move(change));
    co_return out;
}

}  // namespace ax_acp
