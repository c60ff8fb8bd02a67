/*
 * Holds the command table and checks calls against it. Each row ties a name to its contexts,
 * arguments, way of running, failure family and body; a caller finds the row by name, then has the
 * arguments decoded against the row's kinds before the body reads them. The table is built once on
 * first use and not changed afterwards, so the specs handed out can be kept. The small functions
 * at the end send a reply or build an error.
 */
#include "app/registry.h"

#include <nlohmann/json.hpp>

#include "app/commands/bodies.h"
#include "framework/app.h"
#include "util/json_decode.h"

namespace app {

namespace {

using enum Kind;
using C = Context;
namespace b = commands;

// One-letter names keep a table row short. A row's columns follow the field order of CommandSpec:
// name, contexts, arguments, mode, family, body.
constexpr Mode I = Mode::Inline, S = Mode::Sync, T = Mode::Task;
// The failure family Text is written TX because plain Text in this file is the argument kind,
// brought in by the using enum above.
constexpr Family CE = Family::CommandError, ER = Family::ErrorResponse, TX = Family::Text, NO = Family::None;

// A row such as workspace_locate reads: takes the App and Workspace contexts, needs a text "id",
// runs as a task, fails as a CommandError. The order of arguments matters, because the first bad
// one decides the refusal. A last column of {} leaves the body empty; calling an empty
// std::function throws, so a caller must test the body first.
std::vector<CommandSpec> build_registry() {
    return {
        // Application shell
        {"is_debug", {}, {}, I, NO, b::is_debug},
        {"app_build_version", {}, {}, S, NO, b::app_build_version},
        {"get_setting", {C::App}, {}, S, CE, b::get_setting},
        {"update_setting", {C::App}, {{"storedSetting", StoredSetting}}, S, CE, b::update_setting},
        // Workspaces and editor files
        {"open_folder", {C::Workspace}, {{"folderPath", Text}}, S, CE, b::open_folder},
        {"get_file_content", {C::Workspace}, {{"filePath", Text}}, S, TX, b::get_file_content},
        {"read_file_base64", {C::Workspace}, {{"filePath", Text}}, S, CE, b::read_file_base64},
        {"write_file", {C::Workspace}, {{"filePath", Text}, {"content", Text}}, S, CE, b::write_file},
        {"remove_file", {C::Workspace}, {{"filePath", Text}}, S, CE, b::remove_file},
        {"remove_folder", {C::Workspace}, {{"folderPath", Text}}, S, CE, b::remove_folder},
        {"workspace_set_profile", {C::Workspace}, {{"key", Text}}, T, CE, b::workspace_set_profile},
        {"workspace_delete_profile", {C::Workspace}, {{"key", Text}}, T, CE, b::workspace_delete_profile},
        {"workspace_list", {C::Workspace}, {}, T, CE, b::workspace_list},
        {"workspace_open", {C::Workspace}, {{"id", Text}}, T, CE, b::workspace_open},
        {"workspace_create", {C::Workspace}, {{"name", Text}, {"template", Text}}, T, CE, {}},
        {"workspace_clone_vorel", {C::Workspace},
         {{"env", Environment}, {"fullName", Text}, {"isPrivate", Flag}, {"accessToken", Text}}, T, CE, {}},
        {"workspace_clone_url", {C::Workspace}, {{"repoUrl", Text}}, T, CE, {}},
        {"workspace_link_folder", {C::App, C::Workspace}, {}, T, CE, b::workspace_link_folder},
        {"workspace_locate", {C::App, C::Workspace}, {{"id", Text}}, T, CE, b::workspace_locate},
        {"workspace_rename", {C::Workspace}, {{"id", Text}, {"name", Text}}, T, CE, b::workspace_rename},
        {"workspace_remove", {C::Workspace}, {{"id", Text}, {"deleteFiles", Flag}}, T, CE, b::workspace_remove},
        {"workspace_repo_summary", {C::Workspace}, {{"id", Text}}, T, CE, b::workspace_repo_summary},
        // Local Git and SSH keys
        {"git_status", {C::Workspace}, {{"path", Text}}, T, CE, {}},
        {"git_commit", {C::Workspace},
         {{"path", Text}, {"message", Text}, {"authorName", OptText}, {"authorEmail", OptText}}, T, CE, {}},
        {"git_log", {C::Workspace}, {{"path", Text}, {"limit", OptCount}}, T, CE, {}},
        {"git_branches", {C::Workspace}, {{"path", Text}}, T, CE, {}},
        {"git_switch_branch", {C::Workspace}, {{"path", Text}, {"name", Text}, {"create", Flag}}, T, CE, {}},
        {"generate_ssh_key", {C::App}, {{"id", OptText}}, T, CE, b::generate_ssh_key},
        // Accounts, sign-in and billing
        {"me", {}, {{"env", Environment}, {"accessToken", Text}}, T, ER, {}},
        {"login", {C::App}, {{"env", Environment}, {"username", Text}, {"password", Text}}, T, ER, {}},
        {"logout", {C::App}, {{"env", Environment}, {"accessToken", Text}}, T, NO, {}},
        {"signup", {}, {{"env", Environment}, {"username", Text}, {"password", Text}}, T, ER, {}},
        {"remove_account", {}, {{"env", Environment}, {"accessToken", Text}}, T, ER, {}},
        {"resend_email_verification", {}, {{"env", Environment}, {"email", Text}}, T, ER, {}},
        {"resend_reset_password_instruction", {}, {{"env", Environment}, {"email", Text}}, T, ER, {}},
        {"reset_password", {}, {{"env", Environment}, {"token", Text}, {"password", Text}}, T, ER, {}},
        {"check_email_oauth", {}, {{"env", Environment}, {"email", Text}}, T, ER, {}},
        {"oauth_sign_in", {C::App}, {{"env", Environment}, {"provider", OauthProvider}}, T, ER, {}},
        {"oauth_sign_in_cancel", {C::App}, {}, S, NO, b::oauth_sign_in_cancel},
        {"start_server", {C::App}, {}, T, TX, {}},
        {"get_consent_url", {}, {{"redirectUri", Text}}, T, NO, {}},
        {"get_token", {}, {{"oauthRedirect", OauthRedirect}}, T, ER, {}},
        {"get_profile", {}, {{"accessToken", Text}}, T, ER, {}},
        {"billing_status", {C::App}, {{"env", Environment}}, T, TX, {}},
        {"start_billing_checkout", {C::App}, {{"env", Environment}, {"plan", OptText}}, T, TX, {}},
        // Hosted repositories, cloud projects and deployments
        {"list_repos", {}, {{"env", Environment}, {"accessToken", Text}}, T, ER, {}},
        {"publish_repo", {C::Workspace},
         {{"env", Environment}, {"name", Text}, {"repoPath", Text}, {"isPrivate", Flag}, {"accessToken", Text}}, T, CE, {}},
        {"push_repo", {C::Workspace}, {{"env", Environment}, {"repoPath", Text}, {"accessToken", Text}}, T, CE, {}},
        {"pull_repo", {C::Workspace}, {{"env", Environment}, {"repoPath", Text}, {"accessToken", Text}}, T, CE, {}},
        {"get_list_projects", {}, {{"env", Environment}, {"accessToken", Text}}, T, ER, {}},
        {"create_project_cloud", {}, {{"env", Environment}, {"accessToken", Text}, {"project", ProjectCreate}}, T, ER, {}},
        {"get_project_from_repo", {}, {{"env", Environment}, {"accessToken", Text}, {"repository", Repository}}, T, ER, {}},
        {"get_deployments", {}, {{"env", Environment}, {"accessToken", Text}, {"projectId", Integer}}, T, ER, {}},
        {"get_frontend_apps", {}, {{"env", Environment}, {"accessToken", Text}, {"projectId", Integer}}, T, ER, {}},
        {"is_deployable", {C::App}, {{"repo", Repository}}, T, CE, {}},
        {"clone_project", {C::App, C::Workspace}, {{"project", Project}}, T, CE, {}},
        {"clone_frontend_app", {C::App, C::Workspace}, {{"name", Text}, {"repository", Text}}, T, CE, {}},
        // Agent host
        {"agent_backends", {C::Agents}, {}, S, NO, {}},
        {"agent_select_backend", {C::Agents}, {{"backend", Backend}}, S, TX, {}},
        {"agent_version", {C::Agents}, {}, S, NO, b::agent_version},
        {"agent_session_email", {}, {}, S, NO, b::agent_session_email},
        {"agent_claude_set_api_key", {}, {{"apiKey", Text}}, S, TX, {}},
        {"agent_claude_clear_api_key", {}, {}, S, TX, {}},
        {"agent_forget_account_token", {}, {{"accessToken", Text}}, I, NO, b::agent_forget_account_token},
        {"agent_status", {C::Agents}, {}, T, TX, {}},
        {"agent_authenticate", {C::App, C::Agents}, {{"backend", OptBackend}}, T, TX, {}},
        {"agent_logout", {C::App, C::Agents}, {{"backend", OptBackend}}, T, TX, {}},
        {"agent_claude_modes", {C::Agents}, {}, T, TX, {}},
        {"agent_claude_set_mode", {C::Agents}, {{"mode", ClaudeMode}}, T, TX, {}},
        {"agent_list_sessions", {C::App, C::Agents}, {{"cwd", Text}}, T, TX, {}},
        {"agent_open_session", {C::App, C::Agents}, {{"cwd", Text}, {"fresh", Flag}, {"sessionId", OptText}}, T, TX, {}},
        {"agent_prompt", {C::App, C::Agents}, {{"sessionId", Text}, {"text", Text}}, T, TX, {}},
        {"agent_cancel", {C::Agents}, {{"sessionId", Text}}, T, TX, {}},
        {"agent_respond_permission", {C::Agents}, {{"requestId", Text}, {"optionId", OptText}}, T, TX, {}},
        {"agent_set_config_option", {C::App, C::Agents},
         {{"sessionId", Text}, {"configId", Text}, {"value", AnyJson}}, T, TX, {}},
    };
}

// A record whose own decoder belongs to a later subsystem: checked for its outer form.
util::jdec::Status check_record_form(const util::jdec::Value& v, const char* name) {
    // An array is accepted as well as an object, and nothing inside is looked at: {"id": 1} and
    // [1] both pass, while null, a number or a string is refused with an error that names the
    // struct.
    if (v.is_object() || v.is_array()) return {};
    return util::unexpected(util::jdec::invalid_type(v, std::string("struct ") + name));
}

}  // namespace

// The static is initialized on the first call, and the language makes that safe when several
// threads arrive together. Later calls return the same vector, so references and pointers into it
// stay valid while the program runs.
const std::vector<CommandSpec>& command_registry() {
    static const std::vector<CommandSpec> registry = build_registry();
    return registry;
}

// Scans the rows in order for an exact, case-sensitive match, so a second row with the same name
// would never be reached. An unknown name gives null, which the caller must check before using the
// spec.
const CommandSpec* find_command(std::string_view name) {
    for (const auto& spec : command_registry())
        if (name == spec.name) return &spec;
    return nullptr;
}

// The key depends on the command only for the workspace context; the other two have one fixed key
// each.
std::string_view context_key(const CommandSpec& spec, Context c) {
    switch (c) {
        case Context::App: return "app";
        case Context::Agents: return "agents";
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test. So "workspace_open" gives "state", while "open_folder" and "git_status"
        // give "workspace".
        case Context::Workspace: return std::string_view(spec.name).rfind("workspace_", 0) == 0 ? "state" : "workspace";
    }
    // Reached only when the value is none of the enumerators. The switch has no default, so a
    // compiler can warn when a new context lacks a case.
    return "app";
}

// Each argument is decoded only to see whether it can be, and the value is dropped; a body reads
// it again through the same CommandArgs. A command without arguments passes at once. For
// workspace_rename with both "id" and "name" unacceptable, the answer speaks of "id" alone, as it
// is declared first.
std::optional<std::string> check_arguments(const CommandSpec& spec, const shell::CommandArgs& args) {
    for (const auto& a : spec.args) {
        std::optional<std::string> refusal;
        // The readers below return different result types, so this is a generic lambda: it ignores
        // the value and keeps the error text alone. A success leaves the refusal empty.
        auto keep = [&](const auto& r) {
            if (!r) refusal = r.error();
        };
        // Every kind needs a case here. One without a case would leave the refusal empty and let
        // its argument through unchecked, against the promise that a body's typed reads succeed.
        switch (a.kind) {
            case Text: keep(args.text(a.key)); break;
            case OptText: keep(args.optional_text(a.key)); break;
            case Flag: keep(args.flag(a.key)); break;
            case Integer: keep(args.integer(a.key)); break;
            case OptCount: keep(args.optional_count(a.key)); break;
            case Environment: keep(args.get<shell::Environment>(a.key)); break;
            case Backend: keep(args.get<shell::Backend>(a.key)); break;
            case OptBackend: keep(args.get<std::optional<shell::Backend>>(a.key)); break;
            case ClaudeMode: keep(args.get<shell::ClaudeMode>(a.key)); break;
            case OauthProvider: keep(args.get<shell::OauthProvider>(a.key)); break;
            case StoredSetting: keep(args.get<shell::StoredSetting>(a.key)); break;
            case OauthRedirect: keep(args.get<shell::OauthRedirect>(a.key)); break;
            case AnyJson: keep(args.any_json(a.key)); break;
            // These three records are fetched as raw JSON and checked for their outer form alone.
            // Passing says nothing about their fields, so code that reads the fields must still
            // expect a decoding error.
            case Project:
            case ProjectCreate:
            case Repository: {
                // The name ends up in the error text, for example "struct ProjectCreate".
                const char* name = a.kind == Project ? "Project" : a.kind == ProjectCreate ? "ProjectCreate" : "Repository";
                auto v = args.get<nlohmann::json>(a.key);
                // The value could not be fetched, so there is nothing to inspect. The break leaves
                // the switch, not the loop, and the test after the switch returns the refusal.
                if (!v) {
                    refusal = v.error();
                    break;
                }
                util::jdec::Value view(*v);
                // The form check knows nothing of the argument it looks at, so the key is added
                // here to turn its error into a refusal like the others.
                if (auto st = check_record_form(view, name); !st) refusal = args.refusal(a.key, st.error());
                break;
            }
        }
        // Stops at the first refusal; the arguments after it are not decoded.
        if (refusal) return refusal;
    }
    return std::nullopt;
}

// The text must already be serialized JSON, since nothing here quotes or checks it: a plain string
// result has to arrive with its own quotation marks.
void answer_json(framework::Reply& reply, std::string_view json_text) { reply.ok(json_text); }

// For commands whose family is CommandError: the error goes out through the failure side of the
// reply in its JSON form.
void fail_command_error(framework::Reply& reply, const shell::CommandError& e) { reply.err(e.to_json()); }

// Only builds the error; sending it is left to the caller. For "git_log" the text reads "The
// command git_log is not available in this build of Vorel yet."
shell::CommandError not_available(std::string_view command) {
    return shell::CommandError::workspace("The command " + std::string(command) +
                                          " is not available in this build of Vorel yet.");
}

}  // namespace app
