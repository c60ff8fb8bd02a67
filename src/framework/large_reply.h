// Large command answers through shared memory: an answer above kLargeReplyBytes is
// written into a sealed memfd and handed to a small extension in the web process,
// which gives the page its bytes directly; the page's reply then only names it.
// Whatever cannot go that way goes the ordinary way, as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sys/unique_fd.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace framework {

inline constexpr std::size_t kLargeReplyBytes = 64 * 1024;

// Writes the web-process extension from the executable into a private folder (0700,
// under the user's runtime folder, removed at exit) and points `context` at it;
// false (logged) if it cannot, and then every answer takes the ordinary way.
bool install_web_extension(WebKitWebContext* context);
bool web_extension_installed();

// A sealed memfd holding the answer envelope `text`, or nothing (a failure, too small,
// too many in flight, or no memfd).
struct SharedAnswer {
    sys::UniqueFd fd;
    std::size_t size = 0;
    std::uint64_t id = 0;
};
std::optional<SharedAnswer> share_answer(const std::string& text);

// Hands `answer` to the page's extension; `done(delivered)` runs on the GTK thread.
// On failure the caller answers the ordinary way, with read_back(answer) as the text.
void send_shared_answer(WebKitWebView* view, SharedAnswer answer,
                        std::function<void(bool delivered, SharedAnswer answer)> done);
std::string read_back(const SharedAnswer& answer);

}  // namespace framework
