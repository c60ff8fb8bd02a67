// The registry of the application's 75 commands: argument keys and kinds, the
// contexts they take, how they run (inline, synchronously, as a task) and how they fail.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "framework/ipc.h"
#include "shell/args.h"
#include "shell/command_error.h"

namespace framework { class App; }

namespace app {

enum class Mode { Inline, Sync, Task };
enum class Family { CommandError, ErrorResponse, Text, None };
enum class Context { App, Workspace, Agents };
enum class Kind {
    Text, OptText, Flag, Integer, OptCount, Environment, Backend, OptBackend, ClaudeMode, OauthProvider,
    StoredSetting, OauthRedirect, Project, ProjectCreate, Repository, AnyJson,
};

struct ArgSpec {
    const char* key;
    Kind kind;
};

// One call as a command body sees it: the arguments (already checked against the
// registry's kinds, so typed reads succeed) and the reply.
struct CommandCall {
    framework::App& app;
    std::shared_ptr<const nlohmann::json> payload;
    shell::CommandArgs args;
    std::shared_ptr<framework::Reply> reply;
};

using CommandBody = std::function<void(CommandCall&)>;

struct CommandSpec {
    const char* name;
    std::vector<Context> contexts;
    std::vector<ArgSpec> args;
    Mode mode;
    Family family;
    CommandBody body;  // empty: the subsystem is not part of this build yet
};

// All registered commands, in the registry's order.
const std::vector<CommandSpec>& command_registry();
const CommandSpec* find_command(std::string_view name);

// The key a context argument is named by in refusals ("state" for workspace_* commands).
std::string_view context_key(const CommandSpec& spec, Context c);

// Decodes every argument of `spec` in declared order; the first refusal text, or nothing.
std::optional<std::string> check_arguments(const CommandSpec& spec, const shell::CommandArgs& args);

// Answers a body's outcome in the command's family.
void answer_json(framework::Reply& reply, std::string_view json_text);
void fail_command_error(framework::Reply& reply, const shell::CommandError& e);
// The failure of a command whose subsystem is not in this build.
shell::CommandError not_available(std::string_view command);

}  // namespace app
