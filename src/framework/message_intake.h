// The page's command messages, as the script message handler receives them: taken only
// while the view shows the application's own page, refused unread past the size limit,
// parsed (a large one on a worker, in arrival order) and handed to the app's router.
// Each answer goes back on the window's thread, after every event emitted before it.
#pragma once

#include <atomic>
#include <functional>

#include <webkit2/webkit2.h>

namespace framework {

class App;

// True when `uri` is a page of the application's own origin.
bool is_app_uri(const char* uri);

struct MessageIntake {
    App& app;
    // Set once the view exists, before any message can come.
    WebKitWebView* view = nullptr;
    // Delivers every event gathered so far (main thread).
    std::function<void()> flush_events;
    // Messages handed to the worker and not yet routed (only the main thread adds).
    std::atomic<int> queued{0};

    MessageIntake(App& a, std::function<void()> flush) : app(a), flush_events(std::move(flush)) {}
    MessageIntake(const MessageIntake&) = delete;
    MessageIntake& operator=(const MessageIntake&) = delete;

    // Receives the page's "vorel" messages through `ucm`; the intake outlives it.
    void attach(WebKitUserContentManager* ucm);

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data);
};

}  // namespace framework
