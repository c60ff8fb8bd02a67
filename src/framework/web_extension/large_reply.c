/* Runs inside the web process. The window hands a large command answer over as
 * a sealed memfd in a "vorel-large-reply" user message (parameters: the answer's
 * id and size); this maps it, copies it into a Uint8Array and gives it to the
 * page's bridge (window.__VOREL__.__large(id, bytes)), then answers the message
 * so the window can settle the call. Anything that fails is answered with an
 * error, and the window then sends the answer the ordinary way. */
#include <gio/gunixfdlist.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

static const char kMessage[] = "vorel-large-reply";

static void answer(WebKitUserMessage* message, const char* outcome) {
    webkit_user_message_send_reply(message, webkit_user_message_new(outcome, NULL));
}

static gboolean deliver(WebKitWebPage* page, guint64 id, int fd, gsize size) {
    /* Still the way to reach a page's main frame from a 4.1 extension. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
    JSCContext* context = frame ? webkit_frame_get_js_context(frame) : NULL;
    if (!context) return FALSE;
    gboolean delivered = FALSE;
    JSCValue* bridge = jsc_context_get_value(context, "__VOREL__");
    if (jsc_value_is_object(bridge)) {
        JSCValue* bytes = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
        gsize length = 0;
        void* data = jsc_value_typed_array_get_data(bytes, &length);
        gboolean copied = size == 0;
        if (size > 0 && data && length == size) {
            void* mapped = mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED) {
                memcpy(data, mapped, size);
                munmap(mapped, size);
                copied = TRUE;
            }
        }
        if (copied) {
            JSCValue* result = jsc_value_object_invoke_method(bridge, "__large", G_TYPE_DOUBLE, (double)id, JSC_TYPE_VALUE,
                                                              bytes, G_TYPE_NONE);
            delivered = jsc_context_get_exception(context) == NULL;
            jsc_context_clear_exception(context);
            if (result) g_object_unref(result);
        }
        g_object_unref(bytes);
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
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(tt)")) || !fds || g_unix_fd_list_get_length(fds) != 1) {
        answer(message, "refused");
        return TRUE;
    }
    guint64 id = 0, size = 0;
    g_variant_get(params, "(tt)", &id, &size);
    int fd = g_unix_fd_list_get(fds, 0, NULL);
    gboolean ok = fd >= 0 && deliver(page, id, fd, (gsize)size);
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
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
}
