#include "framework/message_intake.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "framework/config.h"
#include "framework/gptr.h"
#include "framework/large_reply.h"
#include "framework/main_thread.h"
#include "framework/page_message.h"
#include "runtime/runtime.h"
#include "util/limits.h"

namespace framework {

namespace {
// Messages up to this size take well under a millisecond to parse.
constexpr std::size_t kParseHereBytes = 64u << 10;

// Parses one message from the page (bounded: framework/page_message.h) and hands it
// to the application's router.
void parse_and_route(App& app, const std::string& text, Call call) {
    auto message = parse_page_message(text);
    if (!message) return call.reply->err_text(message.error());
    call.name = std::move(message->name);
    call.args = std::move(message->args);
    app.route(std::move(call));
}

// The length of a string value in UTF-16 units, read without converting it; 0 when
// it cannot be read.
double js_string_length(JSCValue* value) {
    GPtr<JSCValue> length(jsc_value_object_get_property(value, "length"));
    return length && jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : 0;
}
}  // namespace

template <>
struct GRelease<WebKitScriptMessageReply> {
    static void release(WebKitScriptMessageReply* p) { webkit_script_message_reply_unref(p); }
};

bool is_app_uri(const char* uri) {
    if (!uri) return false;
    std::string_view u(uri);
    std::string origin = std::string(kOrigin) + "/";
    return u.substr(0, origin.size()) == origin;
}

void MessageIntake::attach(WebKitUserContentManager* ucm) {
    g_signal_connect(ucm, "script-message-with-reply-received::vorel", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "vorel", nullptr);
}

gboolean MessageIntake::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer data) {
    auto* self = static_cast<MessageIntake*>(data);
    webkit_script_message_reply_ref(reply);
    // The answer must be built in the context the message came from: values from a
    // context of our own corrupt JavaScriptCore's heap once replies grow large.
    JSCContext* origin = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    // Runs once, on whichever thread answers: the envelope, or a large answer already
    // in shared memory (written off the window's thread), which the reply then names.
    auto deliver = [self, reply, origin](std::string envelope, std::optional<SharedAnswer> shared) {
        auto parked = shared ? std::make_shared<SharedAnswer>(std::move(*shared)) : nullptr;
        post_main([self, reply, origin, envelope = std::move(envelope), parked] {
            // The references taken above are released here, on the window's thread.
            auto answer = [self, reply, origin](const std::string& text) {
                // Every event emitted before the answer reaches the page before it.
                self->flush_events();
                GPtr<WebKitScriptMessageReply> owned_reply(reply);
                GPtr<JSCContext> owned_origin(origin);
                GPtr<JSCValue> v(jsc_value_new_string(origin, text.c_str()));
                webkit_script_message_reply_return_value(reply, v.get());
            };
            if (!parked) return answer(envelope);
            send_shared_answer(self->view, std::move(*parked), [answer](bool delivered, SharedAnswer sent) {
                if (delivered) return answer("{\"large\":" + std::to_string(sent.id) + "}");
                // The ordinary way: the envelope is read back and built on a worker.
                auto left = std::make_shared<SharedAnswer>(std::move(sent));
                runtime::Runtime::instance().spawn_blocking([answer, left] {
                    post_main([answer, text = envelope_of(*left)] { answer(text); });
                });
            });
        });
    };
    auto sender = [deliver](std::string envelope) {
        auto shared = web_extension_installed() ? share_answer(envelope, AnswerKind::Envelope) : std::nullopt;
        if (shared) envelope = std::string();
        deliver(std::move(envelope), std::move(shared));
    };
    auto text_sender = [deliver](command::TextAnswer& text) {
        std::optional<SharedAnswer> shared;
        if (web_extension_installed())
            shared = text.sealed ? share_text(text.sealed) : share_answer(text.text, AnswerKind::Text);
        if (!shared) return false;
        deliver(std::string(), std::move(shared));
        return true;
    };
    Call call;
    call.reply = std::make_shared<command::Reply>(std::move(sender), std::move(text_sender));

    // Commands are answered only while the view shows the application's own page.
    if (!is_app_uri(webkit_web_view_get_uri(self->view))) {
        call.reply->err_text("commands are accepted only from the application's page");
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        call.reply->err_text("malformed command message: expected a JSON text");
        return TRUE;
    }
    // Refused unread beyond the page-message limit: a string's UTF-8 form is never
    // shorter than its length in UTF-16 units, so a longer one is refused before
    // it is converted; the converted text is measured before it is copied.
    if (js_string_length(value) > static_cast<double>(util::limits::kPageMessageMaxBytes)) {
        call.reply->err_text("command message too large");
        return TRUE;
    }
    GPtr<char> raw(jsc_value_to_string(value));
    const std::size_t size = raw ? std::strlen(raw.get()) : 0;
    if (size > util::limits::kPageMessageMaxBytes) {
        call.reply->err_text("command message too large");
        return TRUE;
    }
    std::string text(raw ? raw.get() : "", size);
    raw.reset();
    // Parsing a large message (a 10 MiB save) would freeze the window, so it happens
    // on a worker, in arrival order. A small one is parsed here when nothing is
    // queued before it, which spares the common call two thread hops.
    if (text.size() <= kParseHereBytes && self->queued.load() == 0) {
        parse_and_route(self->app, text, std::move(call));
        return TRUE;
    }
    self->queued.fetch_add(1);
    runtime::Runtime::instance().spawn_ordered(
        [self, text = std::move(text), call = std::move(call)]() mutable {
            parse_and_route(self->app, text, std::move(call));
            self->queued.fetch_sub(1);
        });
    return TRUE;
}

}  // namespace framework
