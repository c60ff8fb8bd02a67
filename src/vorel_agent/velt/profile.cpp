/*
 * Supplies what the Velt agent says and offers: its system prompt, its tool sets, its two local
 * commands and the parts of its sign-in that need no browser. The prompt is assembled from the
 * session's working directory, its extra roots and the host label, and changes with whether
 * commands may run. A user's text is first matched against the local commands, and one that
 * matches neither yields no answer. Logging out hands over to clear_grant.
 */
#include "vorel_agent/velt/profile.h"

#include <algorithm>

#include "ax_acp/llm/settings.h"
#include "ax_acp/tools/no_command_tools.h"
#include "util/utf8.h"
#include "vorel_agent/common/settings.h"
#include "vorel_agent/velt/grant.h"

namespace vorel_agent::velt {

namespace fs = std::filesystem;

namespace {

// A path's components, an empty last one (trailing separator) left out.
std::vector<std::string> components(const fs::path& p) {
    // The comparison is purely textual: "/a/b/" and "/a/b" both give "/", "a", "b", but links and
    // "." parts are not resolved.
    std::vector<std::string> out;
    for (const auto& c : p) {
        if (!c.empty()) out.push_back(c.string());
    }
    return out;
}

// Lists each extra root once, sorted by components. With the working directory /w and the roots
// /w/, /b, /a/ and /a, the list is /a/ and then /b.
std::string extra_roots_paragraph(const ax_acp::SystemPromptContext& ctx) {
    const auto cwd = components(ctx.cwd);
    // Each entry pairs the components used for comparing with a pointer to the root as the client
    // wrote it. The pointers refer into ctx.roots, which outlives this call.
    std::vector<std::pair<std::vector<std::string>, const fs::path*>> extra;
    for (const auto& r : ctx.roots) {
        auto c = components(r);
        if (c != cwd) extra.emplace_back(std::move(c), &r);
    }
    // std::unique drops only neighbouring duplicates, so sorting has to come first. The sort is
    // stable so that, among equal roots, the spelling listed first is the one that survives.
    std::stable_sort(extra.begin(), extra.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    extra.erase(std::unique(extra.begin(), extra.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                extra.end());
    if (extra.empty()) return {};
    std::string out = "\nAdditional workspace roots the user has opened alongside the working directory:\n";
    for (std::size_t i = 0; i < extra.size(); ++i) {
        if (i > 0) out += '\n';
        out += "- " + extra[i].second->string();
    }
    out += "\nYou may read, edit and run commands in them too: pass a root's absolute path as the `root` parameter of "
           "a tool (relative `path` arguments then resolve against that root instead of the working directory).";
    return out;
}

}  // namespace

std::string velt_system_prompt(bool commands_allowed, const ax_acp::SystemPromptContext& ctx) {
    std::string out = "You are velt-code, an autonomous coding agent working inside the user's editor.\nWorking directory: ";
    out += ctx.cwd.string();
    out += extra_roots_paragraph(ctx);
    out += "\nUse the tools to inspect and modify the project: read files before editing, prefer edit_file for small "
           "changes, and run commands to build or test your work. Keep answers concise and use Markdown.";
    out += "\nWhen creating git commits, include the trailer:";
    out += "\nCo-Authored-By: VeltCode v" + ax_acp::velt_agent_info().version + "-" + ctx.host_label + " <" +
           noreply_email() + ">";
    // The general text above tells the model to run commands, so a host without them needs this
    // note to overrule it.
    if (!commands_allowed) {
        out += "\nThis host cannot run commands: there is no run_command tool, and no git or shell. When something "
               "needs a command, say which one and let the user run it.";
    }
    return out;
}

std::string velt_setup_text() {
    return "Choose \"Sign in with Velt\" in your editor, or run `velt-code --login` in a terminal, to connect an Velt "
           "Inference app in your browser. To paste a key or use an OpenAI API compatible endpoint instead, run "
           "`velt-code --setup`. You can also set `VELT_API_KEY`, or `OPENAI_BASE_URL`, `OPENAI_API_KEY` and "
           "`OPENAI_MODEL`, in the agent's environment.";
}

// The whole first word has to match: "/models please" is answered, while "/modelsx" is not.
std::optional<std::string> velt_answer_command(std::string_view prompt, const ax_acp::CommandContext& ctx) {
    std::string_view rest = util::trim_white_space_start(prompt);
    std::size_t end = 0;
    while (end < rest.size()) {
        // Decoding whole characters lets white space of more than one byte end the word as well.
        // Invalid bytes count as part of the word.
        const util::Scalar c = util::decode_scalar(rest, end);
        if (c.valid && util::is_white_space(c.value)) break;
        end += c.length;
    }
    const std::string_view word = rest.substr(0, end);
    if (word == "/setup") return velt_setup_text();
    // No value means the text is not a local command, which differs from an answer that happens to
    // be short.
    if (word != "/models") return std::nullopt;
    std::string lines;
    for (std::size_t i = 0; i < ctx.models.size(); ++i) {
        if (i > 0) lines += '\n';
        lines += "- `" + ctx.models[i] + "`";
        // The mark needs an exact match, so a current model that is not in the list leaves every
        // line unmarked.
        if (ctx.models[i] == ctx.model) lines += " (current)";
    }
    return "Available models:\n\n" + lines + "\n\nSwitch with the model picker.";
}

std::vector<std::shared_ptr<ax_acp::ToolSet>> VeltProfile::tool_sets() const {
    return ax_acp::profile_tool_sets(commands_allowed_, workspace_tools_);
}

std::vector<ax_acp::AvailableCommand> VeltProfile::slash_commands(const std::shared_ptr<ax_acp::McpBridge>&) const {
    // The names stand here without the slash that velt_answer_command expects, so a command added
    // or renamed here needs the same change there.
    return {{"models", "List the models this agent can use", std::nullopt},
            {"setup", "How to configure the provider and API key", std::nullopt}};
}

ax_acp::AuthMethod VeltSignIn::auth_method() const {
    return {"velt", "Sign in with Velt", "Opens " + velt_web_host() + " to pick an app."};
}

std::optional<ax_acp::ProviderConfig> VeltSignIn::provider_config() const {
    auto cfg = ax_acp::load_provider_config(ax_acp::velt_agent_info());
    // Settings without a key count as no configuration at all, even when they name a base URL or a
    // model.
    if (!cfg.api_key) return std::nullopt;
    return cfg;
}

asio::awaitable<util::Expected<void, std::string>> VeltSignIn::logout() const { co_return clear_grant(); }

}  // namespace vorel_agent::velt
