/*
 * Checks how a tool call gets permission: from a standing decision on the turn context if there is
 * one, otherwise by asking the host. Each test builds an Asker, scripts the host's answers, asks
 * under a tool key, and then looks at both the verdict and the number of questions the host
 * received. That count is what tells a remembered decision from a fresh answer. The context's
 * allow and reject sets and its auto-approve flag carry state from one ask to the next within a
 * test.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ax_acp/tools/permission.h"
#include "host_client.h"
#include "support.h"

namespace {

using namespace ax_acp;
using axtest::PermissionAnswer;
using json = nlohmann::ordered_json;

struct Asker {
    axtest::TestHost host;
    TurnContext ctx;
    Asker() {
        ctx.connection = host.client();
        ctx.session_id = "s1";
    }
    // Blocks until the request is settled, so the lambda can capture the parameters by reference.
    // Every question uses the same call id, which shows that decisions are remembered by key and
    // not by call.
    Result<bool> ask(const std::string& key, std::vector<json> content = {}, std::optional<std::string> title = {}) {
        auto make = [&]() -> asio::awaitable<Result<bool>> {
            PermissionQuestion q{"call-1", key, std::move(content), std::move(title)};
            co_return co_await request_tool_permission(ctx, std::move(q));
        };
        return axtest::run_sync(make);
    }
};

// Folds the three outcomes into one string, so a table row can expect a failure as easily as a
// verdict.
std::string answer_text(const Result<bool>& r) {
    if (!r) return "error: " + r.error().message();
    return *r ? "allowed" : "refused";
}

TEST(Permission, EachAnswerDecidesAndRecordsByKey) {
    struct Case {
        PermissionAnswer answer;
        std::string result;
        bool allowed_recorded, rejected_recorded;
    };
    // Option ids are matched exactly: "Allow_Once" is not an id that was offered, so it counts as
    // a refusal. A host error stays an error and is not turned into a refusal.
    const std::vector<Case> cases = {
        {PermissionAnswer::select("allow_once"), "allowed", false, false},
        {PermissionAnswer::select("allow_always"), "allowed", true, false},
        {PermissionAnswer::select("reject_once"), "refused", false, false},
        {PermissionAnswer::select("reject_always"), "refused", false, true},
        {PermissionAnswer::select("Allow_Once"), "refused", false, false},
        {PermissionAnswer::cancelled(), "refused", false, false},
        {PermissionAnswer::error(-32603, "Internal error"), "error: Internal error", false, false},
    };
    for (const auto& c : cases) {
        Asker a;
        a.host.script_permissions({c.answer});
        EXPECT_EQ(answer_text(a.ask("write_file")), c.result) << c.answer.option_id;
        EXPECT_EQ(a.ctx.always_allowed->contains("write_file"), c.allowed_recorded) << c.answer.option_id;
        EXPECT_EQ(a.ctx.always_rejected->contains("write_file"), c.rejected_recorded) << c.answer.option_id;
        // A standing answer settles the next call of the same key; other keys still ask.
        a.host.set_fallback_permission(PermissionAnswer::select("allow_once"));
        // After "reject_once" this second ask comes back "allowed" from the fallback, which proves
        // that the first refusal was not remembered.
        const std::string again = answer_text(a.ask("write_file"));
        EXPECT_EQ(again, c.rejected_recorded ? "refused" : "allowed");
        // One question means the second ask was settled from the record, and two means the host
        // was asked again.
        EXPECT_EQ(a.host.questions().size(), c.allowed_recorded || c.rejected_recorded ? 1u : 2u);
        EXPECT_EQ(answer_text(a.ask("edit_file")), "allowed");
        EXPECT_EQ(a.host.questions().back()["toolCall"]["toolCallId"], "call-1");
    }
}

TEST(Permission, RejectBeatsAutoApproveWhichBeatsAlwaysAllow) {
    Asker a;
    a.host.set_fallback_permission(PermissionAnswer::select("reject_once"));
    a.ctx.auto_approve->store(true);
    a.ctx.always_rejected->insert("run_command");
    EXPECT_EQ(answer_text(a.ask("run_command")), "refused");
    EXPECT_EQ(answer_text(a.ask("write_file")), "allowed");
    // Neither verdict above reached the host: the refusal came from the reject set and the
    // approval from the flag.
    EXPECT_TRUE(a.host.questions().empty());
    EXPECT_FALSE(a.ctx.always_allowed->contains("write_file"));
    // Auto-approval recorded nothing, so switching it off brings the question back.
    a.ctx.auto_approve->store(false);
    EXPECT_EQ(answer_text(a.ask("write_file")), "refused");
    EXPECT_EQ(a.host.questions().size(), 1u);
    a.ctx.always_allowed->insert("write_file");
    EXPECT_EQ(answer_text(a.ask("write_file")), "allowed");
    // The count stays at one although the fallback would refuse, so the allow set decided without
    // asking.
    EXPECT_EQ(a.host.questions().size(), 1u);
}

TEST(Permission, QuestionCarriesTheOptionsAndOnlyWhatIsGiven) {
    Asker a;
    a.host.set_fallback_permission(PermissionAnswer::select("allow_once"));
    ASSERT_TRUE(a.ask("run_command"));
    json diff = {{"type", "diff"}, {"path", "/w/a.txt"}, {"newText", "x"}};
    ASSERT_TRUE(a.ask("write_file", {diff}, "`ls` in /w"));
    const auto q = a.host.questions();
    ASSERT_EQ(q.size(), 2u);
    const std::string options =
        R"([{"optionId":"allow_once","name":"Allow","kind":"allow_once"},)"
        R"({"optionId":"allow_always","name":"Always allow","kind":"allow_always"},)"
        R"({"optionId":"reject_once","name":"Reject","kind":"reject_once"},)"
        R"({"optionId":"reject_always","name":"Always reject","kind":"reject_always"}])";
    // Comparing the dumped text also fixes the member order, and shows that an absent title and
    // empty content are left out, not sent as null or [].
    EXPECT_EQ(q[0].dump(), R"({"sessionId":"s1","toolCall":{"toolCallId":"call-1"},"options":)" + options + "}");
    EXPECT_EQ(q[1]["toolCall"].dump(),
              R"({"toolCallId":"call-1","title":"`ls` in /w","content":[{"type":"diff","path":"/w/a.txt","newText":"x"}]})");
}

TEST(Permission, CancelWhileAskingRefusesAndALateAnswerChangesNothing) {
    Asker a;
    a.host.script_permissions({PermissionAnswer::hold()});
    // ask() blocks the test thread, so the cancel has to come from another one. It waits for the
    // question to arrive first: cancelling earlier would stop the question from going out, and the
    // count at the end would be zero.
    std::thread canceller([&] {
        if (a.host.wait_for_questions(1)) a.ctx.cancel.cancel();
    });
    EXPECT_EQ(answer_text(a.ask("write_file")), "refused");
    canceller.join();
    a.host.release_held(PermissionAnswer::select("allow_always"));
    // Gives the late "allow_always" time to arrive before checking that it was not recorded.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(a.ctx.always_allowed->contains("write_file"));
    // Once cancelled, no further question goes out.
    EXPECT_EQ(answer_text(a.ask("edit_file")), "refused");
    EXPECT_EQ(a.host.questions().size(), 1u);
}

}  // namespace
