// The one-shot reply of a command call. Replies may be sent from any thread; the
// sender delivers them to the page, exactly once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sys {
struct SealedBytes;
}

namespace command {

// Text answers above this size are worth reading straight into a memfd: they reach
// the page through shared memory when they can.
inline constexpr std::size_t kLargeTextBytes = 64 * 1024;

// A text answer: the text itself or, for a large file read straight into one, its UTF-8
// bytes in a sealed memfd (then `text` is empty).
struct TextAnswer {
    std::string text;
    std::shared_ptr<const sys::SealedBytes> sealed;
};

// The envelope of a text answer: {"ok":<the text as a JSON string>}.
std::string text_envelope(const TextAnswer& answer);

class Reply {
public:
    // Receives the envelope text {"ok":<answer>} or {"err":<error value>}.
    using Sender = std::function<void(std::string envelope)>;
    // May take a text answer as it is, unencoded, and answer true; false leaves the text
    // to `Sender` in the envelope {"ok":<the text as a JSON string>}.
    using TextSender = std::function<bool(TextAnswer& answer)>;
    explicit Reply(Sender sender, TextSender text_sender = {})
        : sender_(std::move(sender)), text_sender_(std::move(text_sender)) {}
    // A call nobody answered still gets an answer, so the page never waits forever.
    ~Reply();
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    void ok(std::string_view answer_json);        // answer: JSON text
    void ok_text(TextAnswer answer);              // answer: a text (sent as a JSON string)
    void err(std::string_view error_value_json);  // rejection: JSON text of the error value
    void err_text(std::string_view text);         // rejection with a JSON string
    bool answered() const { return done_.load(); }

private:
    void send(std::string envelope);
    Sender sender_;
    TextSender text_sender_;
    std::atomic<bool> done_{false};
};

}  // namespace command
