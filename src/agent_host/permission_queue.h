// The agent's permission questions waiting for the window's answer. Each question
// remembers the connection that asked it, so the end of one connection cancels only
// that connection's questions; an answer finds its question by the request id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent_host/oneshot.h"
#include "util/expected.h"

namespace agent_host {

class PermissionQueue {
public:
    using Json = nlohmann::ordered_json;

    // Files a question of `connection` under a fresh request id: the id, and the wait
    // for the answer's outcome (nothing when the question is dropped unanswered).
    std::pair<std::string, Oneshot<Json>::Receiver> ask(std::uint64_t connection);
    // Drops one question unanswered (its event could not reach the window).
    void drop(const std::string& request_id);
    // Answers one question with the chosen option, or "cancelled" without one.
    util::Expected<void, std::string> respond(const std::string& request_id, const std::optional<std::string>& option_id);
    // Answers as cancelled every question of `connection`, or every question with 0.
    void cancel(std::uint64_t connection = 0);
    std::size_t count() const;

private:
    struct Question {
        std::uint64_t connection = 0;
        Oneshot<Json>::Sender answer;
    };
    // Takes out one question; the sender is dropped or answered outside the lock.
    std::optional<Question> take(const std::string& request_id);

    mutable std::mutex mu_;
    std::map<std::string, Question> waiting_;
};

// The answer to session/request_permission for an outcome, or for no outcome (the
// question was cancelled or dropped).
nlohmann::ordered_json permission_answer(std::optional<nlohmann::ordered_json> outcome);

}  // namespace agent_host
