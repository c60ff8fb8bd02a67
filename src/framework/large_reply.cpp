/*
 * Moves large answers to the page's web process as a descriptor instead of as text. At startup the
 * embedded extension library is written to disk and the web context is pointed at its folder. An
 * answer then takes one of a limited number of places, gets an id and sealed bytes, and is sent;
 * the page's response decides whether the caller is told it was delivered. The place is given back
 * on the sending path, so an answer obtained from share_answer or share_text must go to
 * send_shared_answer exactly once.
 */
#include "framework/large_reply.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "framework/gptr.h"
#include "log/log.h"
#include "command/reply.h"
#include "util/json_text.h"
#include "util/os_error.h"

// The extension library's bytes, linked into the executable; the array is declared without a
// bound, so its length comes from the second symbol.
extern "C" const unsigned char vorel_web_extension_so[];
extern "C" const unsigned long long vorel_web_extension_so_size;

namespace framework {

namespace {
constexpr const char* kLargeReplyTarget = "vorel_framework::large_reply";
constexpr const char* kMessage = "vorel-large-reply";
// Each answer in flight holds a descriptor: beyond this many, answers take the ordinary way.
constexpr int kMaxInFlight = 32;
// Counts places taken and not yet given back; atomic because answers may be shared on one thread
// and finished on another.
std::atomic<int> in_flight{0};
// Starts at 1, so the default id 0 of a SharedAnswer is not handed out.
std::atomic<std::uint64_t> next_id{1};

// One write may take only part of the data: if 4 of 10 bytes go, the next round starts at byte 4
// with 6 left. An interrupted call is repeated; on other errors errno is left for the caller's log
// line.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
}  // namespace

namespace {
// The extension's folder for the life of the process; a static, so exit removes it.
struct ExtensionFolder {
    std::filesystem::path dir;
    // The error_code form keeps a failed removal from throwing out of a destructor at exit.
    ~ExtensionFolder() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};
ExtensionFolder& extension_folder() {
    static ExtensionFolder folder;
    return folder;
}
}  // namespace

bool web_extension_installed() { return !extension_folder().dir.empty(); }

bool install_web_extension(WebKitWebContext* context) {
    std::string base = g_get_user_runtime_dir();
    std::string pattern = base + "/vorel-web-extension-XXXXXX";
    // mkdtemp replaces the X's in place, so afterwards the pattern holds the real folder's path.
    if (!::mkdtemp(pattern.data())) {
        vlog::warn(kLargeReplyTarget, "No folder for the web extension in {}: {}", base, std::strerror(errno));
        return false;
    }
    std::filesystem::path dir = pattern;
    auto file = dir / "libvorel-large-reply.so";
    // O_EXCL insists on creating the file. Mode 0500 applies to later opens, so this descriptor
    // can still write.
    sys::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0500));
    bool ok = fd && write_all(fd.get(), reinterpret_cast<const char*>(vorel_web_extension_so),
                              static_cast<std::size_t>(vorel_web_extension_so_size));
    // After a complete write the descriptor is released and closed by hand, because close can
    // report a late write error that a destructor would drop. After a failed write, release is not
    // reached and UniqueFd still closes it.
    if (!ok || ::close(fd.release()) != 0) {
        vlog::warn(kLargeReplyTarget, "Could not write the web extension into {}: {}", dir.string(), std::strerror(errno));
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        return false;
    }
    // Set only once the file is complete, since a non-empty path is what web_extension_installed
    // reports as success.
    extension_folder().dir = dir;
    webkit_web_context_set_web_extensions_directory(context, dir.c_str());
    return true;
}

namespace {
// Takes one of the places for answers in flight, or answers false.
bool take_place() {
    // fetch_add gives the count before this call: 31 means this is the 32nd place and is granted,
    // 32 means full, and the increment is undone.
    if (in_flight.fetch_add(1) < kMaxInFlight) return true;
    in_flight.fetch_sub(1);
    return false;
}

// The caller must hold a place already; this only adds the id.
SharedAnswer shared(std::shared_ptr<const sys::SealedBytes> bytes, AnswerKind kind) {
    return SharedAnswer{std::move(bytes), next_id.fetch_add(1), kind};
}
}  // namespace

std::optional<SharedAnswer> share_answer(std::string_view text, AnswerKind kind) {
    // Only answers: a failure, however long, keeps the ordinary way.
    if (text.size() <= kLargeReplyBytes) return std::nullopt;
    if (kind == AnswerKind::Envelope && !text.starts_with("{\"ok\":")) return std::nullopt;
    // Taken after the cheap checks, so that from here on only a failed sealing has to give the
    // place back.
    if (!take_place()) return std::nullopt;
    auto bytes = sys::seal_bytes(text);
    if (!bytes) {
        vlog::debug(kLargeReplyTarget, "A {}-byte answer takes the ordinary way: {}", text.size(), std::strerror(bytes.error()));
        in_flight.fetch_sub(1);
        return std::nullopt;
    }
    return shared(std::make_shared<const sys::SealedBytes>(std::move(*bytes)), kind);
}

std::optional<SharedAnswer> share_text(std::shared_ptr<const sys::SealedBytes> bytes) {
    // take_place comes last, so null or small bytes are turned away without using up a place.
    if (!bytes || bytes->size <= kLargeReplyBytes || !take_place()) return std::nullopt;
    return shared(std::move(bytes), AnswerKind::Text);
}

std::string envelope_of(const SharedAnswer& answer) {
    if (answer.kind == AnswerKind::Text) return command::text_envelope(command::TextAnswer{{}, answer.bytes});
    // A failed read still yields a valid envelope, an "err" one, so the page's call is answered
    // either way.
    auto text = sys::read_sealed(*answer.bytes);
    if (!text) return "{\"err\":" + util::json_string("the answer could not be read back: " + util::os_error_text(text.error())) + "}";
    return std::move(*text);
}

namespace {
struct Sending {
    SharedAnswer answer;
    std::function<void(bool, SharedAnswer)> done;
};

void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back ownership of what send_shared_answer allocated, so it is freed on every path.
    std::unique_ptr<Sending> sending(static_cast<Sending*>(data));
    GError* raw_error = nullptr;
    GPtr<WebKitUserMessage> reply(webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
    GPtr<GError> error(raw_error);
    // A reply alone is not enough: only one named "delivered" counts, and an error leaves the
    // reply null.
    const bool delivered = reply && g_strcmp0(webkit_user_message_get_name(reply.get()), "delivered") == 0;
    if (!delivered)
        vlog::debug(kLargeReplyTarget, "A {}-byte answer takes the ordinary way: {}", sending->answer.bytes->size,
                    error ? error->message : "the page did not take it");
    else
        vlog::debug(kLargeReplyTarget, "Sent a {}-byte answer through shared memory", sending->answer.bytes->size);
    in_flight.fetch_sub(1);
    sending->done(delivered, std::move(sending->answer));
}
}  // namespace

void send_shared_answer(WebKitWebView* view, SharedAnswer answer, std::function<void(bool, SharedAnswer)> done) {
    GPtr<GUnixFDList> fds(g_unix_fd_list_new());
    // The list keeps its own duplicate of the descriptor, so the answer's bytes remain readable
    // for envelope_of if delivery fails. When duplication fails, `done` runs before this function
    // returns.
    if (g_unix_fd_list_append(fds.get(), answer.bytes->fd.get(), nullptr) < 0) {
        in_flight.fetch_sub(1);
        done(false, std::move(answer));
        return;
    }
    // Id, size and a flag for plain text, read here because the answer is moved away below.
    GVariant* params = g_variant_new("(ttb)", static_cast<guint64>(answer.id), static_cast<guint64>(answer.bytes->size),
                                     answer.kind == AnswerKind::Text);
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(kMessage, params, fds.get());
    auto* sending = new Sending{std::move(answer), std::move(done)};
    webkit_web_view_send_message_to_page(view, message, nullptr, on_sent, sending);
}

}  // namespace framework
