// Large command answers through shared memory: an answer above kLargeReplyBytes is
// written into a sealed memfd and handed to a small extension in the web process,
// which makes it a string in the page directly; the page's reply then only names it.
// A text answer travels as its own UTF-8 bytes (no JSON escaping, no parsing in the
// page), any other answer as its JSON envelope. Whatever cannot go that way goes the
// ordinary way, as the envelope's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "command/reply.h"
#include "sys/sealed_bytes.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace framework {

inline constexpr std::size_t kLargeReplyBytes = command::kLargeTextBytes;

// Writes the web-process extension from the executable into a private folder (0700,
// under the user's runtime folder, removed at exit) and points `context` at it;
// false (logged) if it cannot, and then every answer takes the ordinary way.
bool install_web_extension(WebKitWebContext* context);
bool web_extension_installed();

// What a shared answer holds: the envelope {"ok":<answer>}, or a text answer's bytes
// (valid UTF-8: every text reaching a command's answer is).
enum class AnswerKind { Envelope, Text };

// An answer in a sealed memfd, or nothing (a failure, too small, too many in flight, or
// no memfd). An envelope is shared only when it is an answer, never a failure.
struct SharedAnswer {
    std::shared_ptr<const sys::SealedBytes> bytes;
    std::uint64_t id = 0;
    AnswerKind kind = AnswerKind::Envelope;
};
std::optional<SharedAnswer> share_answer(std::string_view bytes, AnswerKind kind);
// A text answer whose bytes are in a memfd already.
std::optional<SharedAnswer> share_text(std::shared_ptr<const sys::SealedBytes> bytes);

// Hands `answer` to the page's extension; `done(delivered)` runs on the GTK thread.
// On failure the caller answers the ordinary way, with envelope_of(answer) as the text
// (read back from the memfd: build it off the GTK thread).
void send_shared_answer(WebKitWebView* view, SharedAnswer answer,
                        std::function<void(bool delivered, SharedAnswer answer)> done);
std::string envelope_of(const SharedAnswer& answer);

}  // namespace framework
