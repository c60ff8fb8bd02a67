/* Runs inside the web process. Start-up leaves memory behind that the page no
 * longer needs: the C allocator holds pages it has freed (the page's first render,
 * fonts, the start-up animation), and the engine holds the garbage, compiled code
 * and caches of the first render and the animation, which it would only drop much
 * later (after about ten seconds at rest, or under memory pressure); what the page
 * uses again is rebuilt on its next use. The page calls
 * window.__vorelReleaseFreeMemory() once its start-up cover is gone; the first
 * call schedules the engine's release and then a trim of the C allocator, run from
 * the main loop as soon as the script that asked has returned (the engine cannot
 * drop code that is running), and answers true; later calls do nothing and answer
 * false.
 *
 * A long chat reply leaves more behind: the engine keeps what the page dropped
 * (a replaced transcript, the garbage of thousands of frames, layout caches)
 * until memory pressure makes it let go, and on a machine with plenty of memory
 * that never comes. window.__vorelGiveBackMemory() asks for that release at the
 * moments the page knows the memory is dead (a turn's end, a new conversation):
 * a burst of calls leads to one release, kGiveBackDelayMs after the last, run
 * from the main loop (never inside the script that asked), the engine's own
 * critical release when this WebKit exports it, then a trim of the C allocator. */
#include "release_memory.h"

#include <dlfcn.h>
#include <malloc.h>
#include <stdbool.h>

enum { kGiveBackDelayMs = 1500 };

/* The engine's memory release, the one it runs under critical memory pressure:
 * looked up by name once, and absent (a plain trim then) in a WebKit that does
 * not export it. */
typedef void* (*PressureHandlerFn)(void);
typedef void (*ReleaseMemoryFn)(void* handler, bool critical, bool synchronous);

static void engine_release(void) {
    static gboolean looked;
    static PressureHandlerFn handler;
    static ReleaseMemoryFn release;
    if (!looked) {
        looked = TRUE;
        handler = (PressureHandlerFn)dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler9singletonEv");
        release = (ReleaseMemoryFn)dlsym(RTLD_DEFAULT,
                                         "_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE");
    }
    if (handler && release) release(handler(), true, true);
}

static void release_all(void) {
    engine_release();
    malloc_trim(0);
}

static gboolean start_up_release(gpointer unused) {
    (void)unused;
    release_all();
    return G_SOURCE_REMOVE;
}

static gboolean released;

/* Answers whether this call was the one that scheduled the release. */
static gboolean release_free_memory(gpointer unused) {
    (void)unused;
    if (released) return FALSE;
    released = TRUE;
    g_idle_add(start_up_release, NULL);
    return TRUE;
}

static guint give_back_source;

static gboolean give_back(gpointer unused) {
    (void)unused;
    give_back_source = 0;
    release_all();
    return G_SOURCE_REMOVE;
}

static void give_back_soon(gpointer unused) {
    (void)unused;
    if (give_back_source) g_source_remove(give_back_source);
    give_back_source = g_timeout_add(kGiveBackDelayMs, give_back, NULL);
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
    fn = jsc_value_new_function(context, "__vorelGiveBackMemory", G_CALLBACK(give_back_soon), NULL, NULL, G_TYPE_NONE,
                                0);
    jsc_context_set_value(context, "__vorelGiveBackMemory", fn);
    g_object_unref(fn);
    g_object_unref(context);
}

void vorel_install_release_memory(void) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     NULL);
}
