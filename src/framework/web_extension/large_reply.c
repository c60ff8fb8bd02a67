/* Runs inside the web process. The window hands a large command answer over as
 * a sealed memfd in a "vorel-large-reply" user message (parameters: the answer's
 * id, its size and whether it is a text rather than a JSON envelope); this maps it,
 * makes a string of its UTF-8 bytes in one pass and gives it to the page's bridge
 * (window.__VOREL__.__large(id, string, isText)), then answers the message so the
 * window can settle the call. Anything that fails is answered with an error, and
 * the window then sends the answer the ordinary way. */
#include <gio/gunixfdlist.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include "engine_options.h"
#include "release_memory.h"

static const char kMessage[] = "vorel-large-reply";

static void answer(WebKitUserMessage* message, const char* outcome) {
    webkit_user_message_send_reply(message, webkit_user_message_new(outcome, NULL));
}

/* The page's string of the UTF-8 bytes in `fd`, or NULL. The window sends only valid
 * UTF-8; a string that came out empty from bytes means the engine refused them. */
static JSCValue* string_of(JSCContext* context, int fd, gsize size) {
    if (size == 0) return jsc_value_new_string(context, "");
    void* mapped = mmap(NULL, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (mapped == MAP_FAILED) return NULL;
    GBytes* bytes = g_bytes_new_static(mapped, size);
    JSCValue* text = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    munmap(mapped, size);
    if (text && !jsc_value_is_string(text)) g_clear_object(&text);
    if (text) {
        JSCValue* length = jsc_value_object_get_property(text, "length");
        gboolean empty = !length || jsc_value_to_double(length) == 0;
        if (length) g_object_unref(length);
        if (empty) g_clear_object(&text);
    }
    return text;
}

static gboolean deliver(WebKitWebPage* page, guint64 id, int fd, gsize size, gboolean is_text) {
    /* Still the way to reach a page's main frame from a 4.1 extension. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
    JSCContext* context = frame ? webkit_frame_get_js_context(frame) : NULL;
    if (!context) return FALSE;
    gboolean delivered = FALSE;
    JSCValue* bridge = jsc_context_get_value(context, "__VOREL__");
    JSCValue* text = jsc_value_is_object(bridge) ? string_of(context, fd, size) : NULL;
    if (text) {
        JSCValue* result = jsc_value_object_invoke_method(bridge, "__large", G_TYPE_DOUBLE, (double)id, JSC_TYPE_VALUE,
                                                          text, G_TYPE_BOOLEAN, is_text, G_TYPE_NONE);
        delivered = jsc_context_get_exception(context) == NULL;
        jsc_context_clear_exception(context);
        if (result) g_object_unref(result);
        g_object_unref(text);
    }
    g_object_unref(bridge);
    g_object_unref(context);
    return delivered;
}

static gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer unused) {
    (void)unused;
    if (g_strcmp0(webkit_user_message_get_name(message), kMessage) != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ttb)")) || !fds || g_unix_fd_list_get_length(fds) != 1) {
        answer(message, "refused");
        return TRUE;
    }
    guint64 id = 0, size = 0;
    gboolean is_text = FALSE;
    g_variant_get(params, "(ttb)", &id, &size, &is_text);
    int fd = g_unix_fd_list_get(fds, 0, NULL);
    gboolean ok = fd >= 0 && deliver(page, id, fd, (gsize)size, is_text);
    if (fd >= 0) close(fd);
    answer(message, ok ? "delivered" : "refused");
    return TRUE;
}

static void on_page_created(WebKitWebExtension* extension, WebKitWebPage* page, gpointer unused) {
    (void)extension;
    (void)unused;
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), NULL);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    vorel_set_engine_options();
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
    vorel_install_release_memory();
}
