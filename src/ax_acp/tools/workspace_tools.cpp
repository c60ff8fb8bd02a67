/*
 * Defines the five workspace tools for the model, words the announcement of each call and hands
 * execution to the dispatcher. The schemas are built anew on each request, and each gets the
 * shared `root` property. Describing a call never fails: unusable arguments fall back to defaults,
 * so a title exists even for a call that is refused later. The tool names appear in the
 * definitions, in `kToolNames` and in `describe`, and these must stay in step.
 */
#include "ax_acp/tools/workspace_tools.h"

#include <fmt/format.h>

#include "ax_acp/tools/dispatcher.h"
#include "ax_acp/workspace/paths.h"
#include "util/utf8.h"

namespace ax_acp {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

json root_parameter_schema() {
    json schema;
    schema["type"] = "string";
    schema["description"] =
        "Workspace root to act in: absolute path of a session root or a directory beneath one. Defaults to the "
        "primary working directory.";
    return schema;
}

namespace {

json property(const char* type, const char* description = nullptr) {
    json p;
    p["type"] = type;
    if (description != nullptr) p["description"] = description;
    return p;
}

// {"type":"object","properties":{...,"root"}[,"required":[...]]}
json parameters(json properties, std::vector<const char*> required, bool has_required = true) {
    properties["root"] = root_parameter_schema();
    json schema;
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    if (has_required) {
        json names = json::array();
        for (const char* r : required) names.push_back(r);
        schema["required"] = std::move(names);
    }
    return schema;
}

// `handles` searches this list, so a tool that is defined but not named here would not be claimed
// by this set.
const std::string_view kToolNames[] = {"read_file", "write_file", "edit_file", "list_directory", "run_command"};

// Points into `args`, so the result is valid only while `args` lives and is unchanged. Null covers
// arguments that are no object, a missing member and a member of another type alike.
const json* string_member(const json& args, const char* key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

std::vector<json> build_workspace_tools() {
    std::vector<json> out;
    {
        json props;
        props["path"] = property("string");
        props["line"] = property("integer", "1-based line to start from");
        props["limit"] = property("integer", "Max lines to read");
        out.push_back(build_tool_definition("read_file",
                                            "Read a text file. Paths may be relative to the working directory.",
                                            parameters(std::move(props), {"path"})));
    }
    {
        json props;
        props["path"] = property("string");
        props["content"] = property("string");
        out.push_back(build_tool_definition("write_file", "Create or overwrite a file with the given content.",
                                            parameters(std::move(props), {"path", "content"})));
    }
    {
        json props;
        props["path"] = property("string");
        props["old_string"] = property("string");
        props["new_string"] = property("string");
        out.push_back(build_tool_definition(
            "edit_file", "Replace an exact, unique occurrence of old_string with new_string in a file.",
            parameters(std::move(props), {"path", "old_string", "new_string"})));
    }
    {
        json props;
        props["path"] = property("string", "Defaults to the working directory");
        // The only tool without a mandatory argument: with no `path`, it is announced with the
        // root itself.
        out.push_back(build_tool_definition("list_directory",
                                            "List entries of a directory (directories end with '/').",
                                            parameters(std::move(props), {}, false)));
    }
    {
        json props;
        props["command"] = property("string");
        out.push_back(build_tool_definition(
            "run_command", "Run a shell command (sh -c) in the working directory and return its output.",
            parameters(std::move(props), {"command"})));
    }
    return out;
}

std::vector<json> WorkspaceTools::definitions() const { return build_workspace_tools(); }

bool WorkspaceTools::handles(std::string_view name) const {
    for (auto n : kToolNames)
        if (n == name) return true;
    return false;
}

ToolCallDescription WorkspaceTools::describe(std::string_view name, const json& args,
                                             const SessionRoots& roots) const {
    fs::path root = roots.cwd;
    if (const json* r = string_member(args, "root")) {
        // An unknown root is ignored here and the working directory stays in place, because this
        // text is only an announcement.
        if (auto resolved = resolve_root(roots.cwd, roots.roots, r->get<std::string>())) root = *resolved;
    }
    std::vector<ToolCallLocation> locations;
    // Starts as the root, so a call without a usable `path` still has something to name. With cwd
    // /w and no arguments, `list_directory` gives "List /w" and no location.
    std::string target = util::path_text_lossy(root);
    if (const json* p = string_member(args, "path")) {
        const std::string& text = p->get_ref<const std::string&>();
        const fs::path joined = is_absolute_path(text) ? fs::path(text) : root / text;
        // Resolves links where it can and also accepts a file that does not exist yet, which
        // `write_file` needs. With cwd /w and no links, "src/../a.txt" becomes /w/a.txt if that
        // file exists.
        fs::path canonical = canonicalize_lenient(joined);
        target = util::path_text_lossy(canonical);
        // The path is moved from here, so `target` has to be taken from it first.
        locations.push_back(ToolCallLocation{std::move(canonical), std::nullopt});
    }
    ToolCallDescription d;
    if (name == "read_file") {
        d = {fmt::format("Read {}", target), "read", std::move(locations)};
    } else if (name == "edit_file") {
        d = {fmt::format("Edit {}", target), "edit", std::move(locations)};
    } else if (name == "write_file") {
        // Writing shares the kind "edit" with `edit_file`; only the title tells them apart.
        d = {fmt::format("Write {}", target), "edit", std::move(locations)};
    } else if (name == "list_directory") {
        d = {fmt::format("List {}", target), "search", std::move(locations)};
    } else if (name == "run_command") {
        const json* c = string_member(args, "command");
        const std::string command = c != nullptr ? c->get<std::string>() : std::string();
        // The folder is named only when it differs from the working directory: `make` run with
        // root /w/sub under cwd /w is titled "`make` in /w/sub", and under /w itself just
        // "`make`".
        const std::string suffix =
            paths_equal(root, roots.cwd) ? std::string() : fmt::format(" in {}", util::path_text_lossy(root));
        // Commands report no location, even if the arguments happen to hold a `path`.
        d = {fmt::format("`{}`{}", command, suffix), "execute", {}};
    } else {
        d = {std::string(name), "other", {}};
    }
    return d;
}

asio::awaitable<Result<ToolOutput>> WorkspaceTools::call(const TurnContext& ctx, std::string tool_call_id,
                                                         std::string name, json args) const {
    co_return co_await dispatch_workspace_tool(ctx, std::move(tool_call_id), std::move(name), std::move(args));
}

}  // namespace ax_acp
