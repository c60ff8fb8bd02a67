/* Runs inside the web process. Start-up leaves the C allocator holding pages it
 * has freed (the page's first render, fonts, the start-up animation), which stay
 * counted against the process until something trims them. The page calls
 * window.__vorelReleaseFreeMemory() once its start-up cover is gone; the first
 * call returns those pages to the system and answers true, later calls do
 * nothing and answer false. */
#include "release_memory.h"

#include <malloc.h>

static gboolean released;

/* Answers whether this call was the one that trimmed. */
static gboolean release_free_memory(gpointer unused) {
    (void)unused;
    if (released) return FALSE;
    released = TRUE;
    malloc_trim(0);
    return TRUE;
}

static void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                                     gpointer unused) {
    (void)page;
    (void)unused;
    if (!webkit_frame_is_main_frame(frame)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!context) return;
    JSCValue* fn = jsc_value_new_function(context, "__vorelReleaseFreeMemory", G_CALLBACK(release_free_memory), NULL,
                                          NULL, G_TYPE_BOOLEAN, 0);
    jsc_context_set_value(context, "__vorelReleaseFreeMemory", fn);
    g_object_unref(fn);
    g_object_unref(context);
}

void vorel_install_release_memory(void) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     NULL);
}
