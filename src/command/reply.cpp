#include "command/reply.h"

#include "util/json_text.h"

namespace command {

void Reply::send(std::string envelope) {
    bool expected = false;
    if (!done_.compare_exchange_strong(expected, true)) return;  // answered already
    if (sender_) sender_(std::move(envelope));
}

Reply::~Reply() {
    if (!done_.load()) err_text("the command ended without an answer");
}

void Reply::ok(std::string_view answer_json) { send("{\"ok\":" + std::string(answer_json) + "}"); }
void Reply::err(std::string_view error_value_json) { send("{\"err\":" + std::string(error_value_json) + "}"); }
void Reply::err_text(std::string_view text) { err(util::json_string(text)); }

}  // namespace command
