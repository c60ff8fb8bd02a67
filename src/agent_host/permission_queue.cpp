/*
 * Keeps the open questions in a map guarded by one mutex, each entry pairing the asking connection
 * with the sender of a one-shot channel. Asking files an entry and hands back the receiver;
 * answering, dropping and cancelling each take entries out under the lock and finish their senders
 * after it is released. Since removal comes first, a question is finished through this queue once
 * at most.
 */
#include "agent_host/permission_queue.h"

#include <vector>

#include "util/uuid.h"

namespace agent_host {

using Json = PermissionQueue::Json;

std::pair<std::string, Oneshot<Json>::Receiver> PermissionQueue::ask(std::uint64_t connection) {
    std::string id = util::Uuid::new_v4().to_string();
    auto [sender, receiver] = Oneshot<Json>::make();
    {
        std::lock_guard lock(mu_);
        // Filed before the id is returned, so an answer to that id finds its question.
        waiting_[id] = Question{connection, std::move(sender)};
    }
    return {std::move(id), std::move(receiver)};
}

// Lookup and removal share one lock, so of two callers racing for the same id one gets the
// question and the other gets nothing.
std::optional<PermissionQueue::Question> PermissionQueue::take(const std::string& request_id) {
    std::lock_guard lock(mu_);
    auto it = waiting_.find(request_id);
    if (it == waiting_.end()) return std::nullopt;
    Question q = std::move(it->second);
    waiting_.erase(it);
    return q;
}

// Destroying the local is what drops the question: its sender goes without sending, and the
// receiver resumes with nothing.
void PermissionQueue::drop(const std::string& request_id) { auto dropped = take(request_id); }

util::Expected<void, std::string> PermissionQueue::respond(const std::string& request_id,
                                                           const std::optional<std::string>& option_id) {
    auto q = take(request_id);
    if (!q) return util::unexpected(std::string("That request is no longer waiting for an answer."));
    // Choosing "allow" gives {"outcome":"selected","optionId":"allow"}; an empty option id still
    // counts as selected.
    Json outcome = option_id ? Json{{"outcome", "selected"}, {"optionId", *option_id}} : Json{{"outcome", "cancelled"}};
    q->answer.send(std::move(outcome));
    return {};
}

void PermissionQueue::cancel(std::uint64_t connection) {
    std::vector<Question> out;
    {
        std::lock_guard lock(mu_);
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            // 0 matches every entry, so a connection numbered 0 could not be cancelled alone.
            if (connection == 0 || it->second.connection == connection) {
                out.push_back(std::move(it->second));
                it = waiting_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Answered outside the lock: an answer resumes the agent's handler.
    for (auto& q : out) q.answer.send(Json{{"outcome", "cancelled"}});
}

std::size_t PermissionQueue::count() const {
    std::lock_guard lock(mu_);
    return waiting_.size();
}

// The inner object becomes the "outcome" member of the answer, so a dropped question reads the
// same as a cancelled one.
Json permission_answer(std::optional<Json> outcome) {
    if (!outcome) return Json{{"outcome", Json{{"outcome", "cancelled"}}}};
    return Json{{"outcome", std::move(*outcome)}};
}

}  // namespace agent_host
