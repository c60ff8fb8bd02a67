// The Claude personality: Anthropic's API through its chat-completions interface with
// the user's own key, which the host saved beforehand. Signing in only checks that a
// key is stored; signing out removes it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ax_acp/agent/profile.h"

namespace vorel_agent::claude {

// Settings handed to the profile and copied into each sign-in object it creates. Both are
// optional, and a default-constructed value leaves them unset.
struct ClaudeAuth {
    std::optional<std::string> base_url;
    std::optional<std::filesystem::path> config_dir;
};

inline constexpr const char* kClaudeDefaultModel = "claude-sonnet-5-5";
std::vector<std::string> claude_models();

std::string claude_system_prompt(bool commands_allowed, const ax_acp::SystemPromptContext& ctx);

// Its methods are const and the settings are fixed at construction, so one object can serve
// repeated calls without changing its own state.
class ClaudeSignIn final : public ax_acp::ProfileAuth {
public:
    explicit ClaudeSignIn(ClaudeAuth settings) : settings_(std::move(settings)) {}
    ax_acp::AuthMethod auth_method() const override;
    std::optional<ax_acp::ProviderConfig> provider_config() const override;
    // The optional always holds a list here, whether or not a key is stored.
    std::optional<std::vector<std::string>> models() const override { return claude_models(); }
    asio::awaitable<std::optional<ax_acp::RpcError>> authenticate(ax_acp::SignInContext ctx) const override;
    asio::awaitable<util::Expected<void, std::string>> logout() const override;

private:
    std::optional<std::filesystem::path> folder() const;
    ClaudeAuth settings_;
};

class ClaudeProfile final : public ax_acp::AgentProfile {
public:
    // The tool set is shared with the caller, so it lives at least as long as this profile.
    // Leaving out `auth` gives unset settings.
    ClaudeProfile(bool commands_allowed, std::shared_ptr<ax_acp::ToolSet> workspace_tools, ClaudeAuth auth = {})
        : commands_allowed_(commands_allowed), workspace_tools_(std::move(workspace_tools)), auth_(std::move(auth)) {}
    ax_acp::AgentInfo info() const override { return ax_acp::claude_agent_info(); }
    std::string system_prompt(const ax_acp::SystemPromptContext& ctx) const override {
        return claude_system_prompt(commands_allowed_, ctx);
    }
    std::vector<std::shared_ptr<ax_acp::ToolSet>> tool_sets() const override;
    // Each call makes a new object with its own copy of the settings, so it may outlive the
    // profile.
    std::shared_ptr<ax_acp::ProfileAuth> auth() const override { return std::make_shared<ClaudeSignIn>(auth_); }

private:
    bool commands_allowed_;
    std::shared_ptr<ax_acp::ToolSet> workspace_tools_;
    ClaudeAuth auth_;
};

}  // namespace vorel_agent::claude
