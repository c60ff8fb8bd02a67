#include "command/reply.h"

#include "util/json_text.h"

namespace command {

void Reply::send(std::string envelope) {
    bool expected = false;
    if (!done_.compare_exchange_strong(expected, true)) return;  // answered already
    if (sender_) sender_(std::move(envelope));
}

namespace {
// {"<key>":<value>} in one allocation: answers can be tens of megabytes.
std::string envelope(std::string_view key, std::string_view value) {
    std::string out;
    out.reserve(key.size() + value.size() + 5);
    out += "{\"";
    out += key;
    out += "\":";
    out += value;
    out += '}';
    return out;
}
}  // namespace

std::string text_envelope(std::string_view text) { return envelope("ok", util::json_string(text)); }

void Reply::ok_text(std::string text) {
    if (text_sender_) {
        bool expected = false;
        if (!done_.compare_exchange_strong(expected, true)) return;  // answered already
        if (text_sender_(text)) return;
        if (sender_) sender_(text_envelope(text));
        return;
    }
    send(text_envelope(text));
}

Reply::~Reply() {
    if (!done_.load()) err_text("the command ended without an answer");
}

void Reply::ok(std::string_view answer_json) { send(envelope("ok", answer_json)); }
void Reply::err(std::string_view error_value_json) { send(envelope("err", error_value_json)); }
void Reply::err_text(std::string_view text) { err(util::json_string(text)); }

}  // namespace command
