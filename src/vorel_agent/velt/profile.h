// The Velt personality: the Velt inference service (or an OpenAI-compatible one named
// in its settings), with the `/models` and `/setup` commands answered locally.
#pragma once

#include <memory>

#include "ax_acp/agent/profile.h"

namespace vorel_agent::velt {

std::string velt_system_prompt(bool commands_allowed, const ax_acp::SystemPromptContext& ctx);
// The local answer to "/setup" or "/models" (first word, after leading white space).
std::optional<std::string> velt_answer_command(std::string_view prompt, const ax_acp::CommandContext& ctx);
std::string velt_setup_text();

class VeltSignIn final : public ax_acp::ProfileAuth {
public:
    ax_acp::AuthMethod auth_method() const override;
    std::optional<ax_acp::ProviderConfig> provider_config() const override;
    asio::awaitable<std::optional<ax_acp::RpcError>> authenticate(ax_acp::SignInContext ctx) const override;
    asio::awaitable<util::Expected<void, std::string>> logout() const override;
};

class VeltProfile final : public ax_acp::AgentProfile {
public:
    VeltProfile(bool commands_allowed, std::shared_ptr<ax_acp::ToolSet> workspace_tools)
        : commands_allowed_(commands_allowed), workspace_tools_(std::move(workspace_tools)) {}
    ax_acp::AgentInfo info() const override { return ax_acp::velt_agent_info(); }
    std::string system_prompt(const ax_acp::SystemPromptContext& ctx) const override {
        return velt_system_prompt(commands_allowed_, ctx);
    }
    std::vector<std::shared_ptr<ax_acp::ToolSet>> tool_sets() const override;
    std::vector<ax_acp::AvailableCommand> slash_commands(const std::shared_ptr<ax_acp::McpBridge>&) const override;
    std::optional<std::string> answer_command(const std::string& text, const ax_acp::CommandContext& ctx) const override {
        return velt_answer_command(text, ctx);
    }
    std::shared_ptr<ax_acp::ProfileAuth> auth() const override { return std::make_shared<VeltSignIn>(); }

private:
    bool commands_allowed_;
    std::shared_ptr<ax_acp::ToolSet> workspace_tools_;
};

}  // namespace vorel_agent::velt
