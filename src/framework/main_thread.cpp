#include "framework/main_thread.h"

#include <glib.h>

#include <thread>

namespace framework {

namespace {
std::thread::id g_main_id;

gboolean run_once(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    return G_SOURCE_REMOVE;
}
void destroy_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void mark_main_thread() { g_main_id = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == g_main_id; }

void post_main(std::function<void()> fn) {
    auto* job = new std::function<void()>(std::move(fn));
    if (on_main_thread()) {
        // Already on the window's thread: runs at once unless a loop iteration of
        // another thread holds the context.
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, job, destroy_fn);
        return;
    }
    // From any other thread the work always waits for the window's loop. Invoking
    // would run it right here whenever no thread owns the default context (before
    // the loop starts, after it ends), touching GTK off its thread.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_once, job, destroy_fn);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

}  // namespace framework
