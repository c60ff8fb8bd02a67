/*
 * Builds the envelopes and lets the first answer win. Both sending paths claim one atomic flag
 * before they send, so a later or competing answer is dropped silently.
 */
#include "command/reply.h"

#include "sys/sealed_bytes.h"
#include "util/json_text.h"
#include "util/os_error.h"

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
    // Five is the count of fixed characters around key and value: "ok" with true takes 2 + 4 + 5 =
    // 11 bytes.
    out.reserve(key.size() + value.size() + 5);
    out += "{\"";
    out += key;
    out += "\":";
    out += value;
    out += '}';
    return out;
}
}  // namespace

std::string text_envelope(const TextAnswer& answer) {
    if (!answer.sealed) return envelope("ok", util::json_string(answer.text));
    auto text = sys::read_sealed(*answer.sealed);
    // A failed read turns a successful result into a rejection.
    if (!text)
        return envelope("err", util::json_string("the answer could not be read back: " + util::os_error_text(text.error())));
    return envelope("ok", util::json_string(*text));
}

void Reply::ok_text(TextAnswer answer) {
    bool expected = false;
    if (!done_.compare_exchange_strong(expected, true)) return;  // answered already
    // The reply is claimed by now, so a text sender that returns false must have sent nothing and
    // left `answer` intact for the fallback.
    if (text_sender_ && text_sender_(answer)) return;
    if (sender_) sender_(text_envelope(answer));
}

Reply::~Reply() {
    if (!done_.load()) err_text("the command ended without an answer");
}

void Reply::ok(std::string_view answer_json) { send(envelope("ok", answer_json)); }
void Reply::err(std::string_view error_value_json) { send(envelope("err", error_value_json)); }
void Reply::err_text(std::string_view text) { err(util::json_string(text)); }

}  // namespace command
