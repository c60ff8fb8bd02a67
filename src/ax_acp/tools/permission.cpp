/*
 * Decides whether a tool call may run, from standing answers first and from the client's user
 * last. The question is built as JSON, sent over the connection and raced against cancellation,
 * and the answer is then checked for shape before its option id is acted on. The sets of always
 * allowed and always rejected keys are reached through the context, so an answer recorded by one
 * call settles later calls with the same key.
 */
#include "ax_acp/tools/permission.h"

#include <asio/experimental/awaitable_operators.hpp>

#include "ax_acp/protocol.h"

namespace ax_acp {

using json = nlohmann::ordered_json;

// Each id doubles as the option's `kind`. `request_tool_permission` compares the answer with these
// same ids, so the two must change together.
json permission_options() {
    static const char* const kOptions[][2] = {
        {"allow_once", "Allow"},
        {"allow_always", "Always allow"},
        {"reject_once", "Reject"},
        {"reject_always", "Always reject"},
    };
    json out = json::array();
    for (const auto& [id, name] : kOptions) {
        json option;
        option["optionId"] = id;
        option["name"] = name;
        option["kind"] = id;
        out.push_back(std::move(option));
    }
    return out;
}

namespace {

// Moves the content items out of `q`, so it can be built only once per question; the key stays
// intact and is still needed when the answer is recorded.
json question_params(const TurnContext& ctx, PermissionQuestion& q) {
    json tool_call;
    tool_call["toolCallId"] = q.tool_call_id;
    if (q.title) tool_call["title"] = *q.title;
    if (!q.content.empty()) {
        json content = json::array();
        for (auto& item : q.content) content.push_back(std::move(item));
        tool_call["content"] = std::move(content);
    }
    json params;
    params["sessionId"] = ctx.session_id;
    params["toolCall"] = std::move(tool_call);
    params["options"] = permission_options();
    return params;
}

// The chosen option id, or none for the outcome "cancelled".
Result<std::optional<std::string>> read_outcome(const json& answer) {
    const json* outcome = nullptr;
    if (answer.is_object()) {
        auto it = answer.find("outcome");
        if (it != answer.end() && it->is_object()) outcome = &*it;
    }
    // Two levels share one name: {"outcome":{"outcome":"selected","optionId":"allow_once"}} yields
    // "allow_once". A "selected" without a string id is an error, not a refusal.
    if (outcome != nullptr) {
        auto kind = outcome->find("outcome");
        if (kind != outcome->end() && *kind == "cancelled") return std::optional<std::string>();
        auto id = outcome->find("optionId");
        if (kind != outcome->end() && *kind == "selected" && id != outcome->end() && id->is_string())
            return std::optional<std::string>(id->get<std::string>());
    }
    return fail("the client's permission answer has no valid outcome");
}

}  // namespace

asio::awaitable<Result<bool>> request_tool_permission(const TurnContext& ctx, PermissionQuestion question) {
    using namespace asio::experimental::awaitable_operators;

    // The order matters: a standing rejection must be tested before auto-approve, or auto-approve
    // would override it.
    if (ctx.always_rejected->contains(question.key)) co_return false;
    if (ctx.auto_approve->load()) co_return true;
    if (ctx.always_allowed->contains(question.key)) co_return true;
    // A prompt cancelled before the question would go out asks nothing.
    if (ctx.cancel.is_cancelled()) co_return false;

    const json params = question_params(ctx, question);
    auto cancelled = ctx.cancel.wait();
    auto asked = ctx.connection->request(acp::client_method::session_request_permission, params);
    // The index follows the operand order, 0 for cancellation and 1 for the answer, and the side
    // that loses is cancelled.
    auto raced = co_await (std::move(cancelled) || std::move(asked));
    if (raced.index() == 0) co_return false;
    Result<json> answer = std::move(std::get<1>(raced));
    if (!answer) co_return fail(std::move(answer).error());

    auto chosen = read_outcome(*answer);
    if (!chosen) co_return fail(std::move(chosen).error());
    if (!*chosen) co_return false;
    const std::string& id = **chosen;
    if (id == "allow_once") co_return true;
    if (id == "allow_always") {
        ctx.always_allowed->insert(question.key);
        co_return true;
    }
    // "reject_once" and any id not offered end here as well: refused, with nothing recorded.
    if (id == "reject_always") ctx.always_rejected->insert(question.key);
    co_return false;
}

}  // namespace ax_acp
