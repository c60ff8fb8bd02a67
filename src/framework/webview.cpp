/*
 * Builds one GTK window around a web view and then works through callbacks on the main loop: page
 * requests reach serve(), commands reach the message intake, and navigations are judged in
 * on_decide_policy. Events travel the other way: events_waiting() schedules a flush, and
 * flush_events() takes the text from the app and hands it to the page in one script call. The
 * intake holds a flush callback too, because events gathered before a command's answer must arrive
 * before it. build() has to run once before the other methods, as they use the window and view it
 * creates.
 */
#include "framework/webview.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "framework/app.h"
#include "framework/bridge_script.h"
#include "framework/compositing.h"
#include "framework/large_reply.h"
#include "framework/csp.h"
#include "framework/gptr.h"
#include "framework/message_intake.h"
#include "log/log.h"

namespace framework {

namespace {
constexpr const char* kWebviewTarget = "vorel_framework::webview";
// The most event text one frame's script call carries, unless a single event is larger.
constexpr std::size_t kFrameEventBytes = 256u << 10;
}  // namespace

// WebKit's boxed types, released with their own functions.
template <>
struct GRelease<WebKitUserScript> {
    static void release(WebKitUserScript* p) { webkit_user_script_unref(p); }
};
template <>
struct GRelease<WebKitApplicationInfo> {
    static void release(WebKitApplicationInfo* p) { webkit_application_info_unref(p); }
};

// Callbacks registered with WebKit and GTK receive this object's bare address as their data, so it
// must not move while they are connected. WebWindow keeps it on the heap for that reason.
struct WebWindow::Impl {
    App& app;
    // Outlives the content manager below, which calls it.
    MessageIntake intake;
    // The pending flush of the app's events, and when the last one ran (monotonic, µs).
    guint events_source = 0;
    // Starting at 0 makes the first wait in schedule_events come out below zero, so the first
    // flush is not held back.
    gint64 last_events = 0;
    // GTK keeps a toplevel window until gtk_widget_destroy, and the window keeps the view added to
    // it, so neither pointer is released here.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    GPtr<WebKitUserContentManager> ucm;

    // This flush uses the default, all = true: a command's answer cannot wait for events left to a
    // later frame.
    explicit Impl(App& a) : app(a), intake(a, [this] { flush_events(); }) {}
    ~Impl() {
        // The source's callback carries this object's address and would otherwise run on a
        // destroyed Impl.
        if (events_source) g_source_remove(events_source);
    }

    // Answers one request for the app scheme from the asset table. Each way out finishes the
    // request exactly once, with an error or a response, since the page's load stays pending until
    // then.
    static void serve(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const char* path = webkit_uri_scheme_request_get_path(request);
        vlog::trace(kWebviewTarget, "Serving {}", path ? path : "");
        const AssetTable* table = self->app.context().assets;
        if (!table) {
            GPtr<GError> err(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no assets"));
            webkit_uri_scheme_request_finish_error(request, err.get());
            return;
        }
        // A missing path is looked up as "/". A result with fell_back set still holds an asset, so
        // it is answered with status 200 like a direct hit.
        auto result = serve_asset(*table, path ? path : "/");
        if (!result.asset) {
            GPtr<GError> err(g_error_new(
                G_IO_ERROR, result.error == ServeError::Corrupt ? G_IO_ERROR_INVALID_DATA : G_IO_ERROR_NOT_FOUND,
                "asset %s %s", path ? path : "/", result.error == ServeError::Corrupt ? "is corrupt" : "not found"));
            vlog::error(kWebviewTarget, "Asset `{}` could not be served", path ? path : "/");
            webkit_uri_scheme_request_finish_error(request, err.get());
            return;
        }
        if (result.fell_back) vlog::debug(kWebviewTarget, "Asset `{}` not found; fallback to index.html", path ? path : "");
        auto& asset = *result.asset;
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        std::string content_type = asset.mime;
        // rfind from position 0 tests just the start of the string: "text/css" becomes
        // "text/css;charset=utf-8", while "image/png" stays as it is.
        if (content_type.rfind("text/", 0) == 0) content_type += ";charset=utf-8";
        // With custom headers set, WebKit ignores the content type argument: it must be a header.
        soup_message_headers_append(headers, "Content-Type", content_type.c_str());
        // The policy is worked out from the page's body, so this step must come before the body is
        // moved away below.
        if (asset.mime == "text/html") {
            auto policy = html_policy(asset.body, table->page_hashes(asset.key), {});
            soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
        }
        // The bytes point into this string's buffer without copying it. WebKit may read the stream
        // after serve() has returned, so the string lives on the heap and is deleted when the last
        // reference to the bytes goes.
        auto* holder = new std::string(std::move(asset.body));
        GPtr<GBytes> bytes(g_bytes_new_with_free_func(holder->data(), holder->size(),
                                                      [](gpointer p) { delete static_cast<std::string*>(p); }, holder));
        GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
        // The length comes from the bytes because asset.body has been moved from by now.
        GPtr<WebKitURISchemeResponse> response(
            webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
        webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
        webkit_uri_scheme_response_set_content_type(response.get(), asset.mime.c_str());
        // The response takes the headers over.
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    // The events gathered so far, in one script call: all of them (before a command's
    // answer, which must come after them), or, once a frame, the oldest that fit
    // kFrameEventBytes, the rest a frame later. Copying a script call's text and handing
    // it to the page takes the window's thread about 15 ms a megabyte, time in which
    // input waits.
    void flush_events(bool all = true) {
        // This call does the pending source's work, so the source is dropped. Zeroing the id lets
        // schedule_events set up a new one; when the source itself is the caller, the id is 0
        // already and nothing is removed.
        if (events_source) g_source_remove(std::exchange(events_source, 0));
        std::string batch = all ? app.take_events() : app.take_events(kFrameEventBytes);
        // An empty batch leaves last_events alone, so a flush that sent nothing does not delay the
        // next event by a frame.
        if (batch.empty()) return;
        last_events = g_get_monotonic_time();
        GVariantDict dict;
        g_variant_dict_init(&dict, nullptr);
        // The dictionary's keys become the argument names of the script function: this "batch" is
        // the one passed to __emitAll. The event text therefore travels as a value and is never
        // parsed as script source.
        g_variant_dict_insert(&dict, "batch", "s", batch.c_str());
        // The call reads the arguments but never takes their floating reference: held
        // here, the batch's copy is freed after the call instead of living on.
        GPtr<GVariant> args(g_variant_ref_sink(g_variant_dict_end(&dict)));
        webkit_web_view_call_async_javascript_function(
            view, "if (window.__VOREL__) window.__VOREL__.__emitAll(batch);", -1, args.get(), nullptr, nullptr,
            nullptr, nullptr, nullptr);
        // A flush limited by size can leave events behind. last_events was set above, so the rest
        // waits for about one full frame.
        if (!all && app.events_left()) schedule_events();
    }

    // The next flush: at most one script call a frame; after a quiet spell the first goes
    // at once, once the events handed over together with it are in.
    void schedule_events() {
        // One source at a time is enough: events that arrive while it waits join the batch it will
        // take.
        if (events_source) return;
        constexpr gint64 kFrameUs = 16'000;
        // If the last flush was 5 ms ago, 16000 - 5000 leaves 11000 µs, a timer of 11 ms. A
        // remainder of 10001 µs is rounded up to 11 ms as well, so the timer does not fire before
        // the frame is over. After 20 ms the result is -4000 and the idle source is used.
        const gint64 wait_us = last_events + kFrameUs - g_get_monotonic_time();
        auto flush = +[](gpointer data) -> gboolean {
            auto* impl = static_cast<Impl*>(data);
            // Cleared before the flush, because returning G_SOURCE_REMOVE already removes this
            // source and flush_events must not remove it a second time. It also leaves the field
            // free for the id of a follow-up source.
            impl->events_source = 0;
            impl->flush_events(false);
            return G_SOURCE_REMOVE;
        };
        // The idle source runs at default priority instead of the lower idle one, so redrawing
        // does not go ahead of it.
        events_source = wait_us <= 0 ? g_idle_add_full(G_PRIORITY_DEFAULT, flush, this, nullptr)
                                     : g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>((wait_us + 999) / 1000),
                                                          flush, this, nullptr);
    }

    // Refuses new windows outright and lets navigations go only to the app's own addresses and
    // about:blank. TRUE tells WebKit that the decision was made here; FALSE leaves it to the
    // default handling, which is also what response decisions get.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            WebKitURIRequest* req = webkit_navigation_action_get_request(action);
            const char* uri = webkit_uri_request_get_uri(req);
            if (!is_app_uri(uri) && !(uri && std::strcmp(uri, "about:blank") == 0)) {
                vlog::warn(kWebviewTarget, "Refused a navigation that leaves the application's page");
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;
    }

    // FALSE lets WebKit go on to show its own error page; this handler adds the log record.
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
        vlog::error(kWebviewTarget, "Loading {} failed: {}", uri ? uri : "", error ? error->message : "");
        return FALSE;
    }

    // A null view tells WebKit that no window is opened for the page's request.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    // An automation client that asks for a browsing context gets the existing view. WebKit expects
    // it to be marked as controlled by automation, which build() does when it constructs the view.
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
        return static_cast<Impl*>(data)->view;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        GPtr<WebKitApplicationInfo> info(webkit_application_info_new());
        webkit_application_info_set_name(info.get(), self->app.context().product_name.c_str());
        // The automation info takes the version as numbers: "1.4.1" gives 1, 4, 1.
        unsigned part[3] = {0, 0, 0};
        // sscanf stops at the first part it cannot read and the others keep their 0: "2.3" gives
        // 2, 3, 0.
        std::sscanf(self->app.context().version.c_str(), "%u.%u.%u", &part[0], &part[1], &part[2]);
        webkit_application_info_set_version(info.get(), part[0], part[1], part[2]);
        webkit_automation_session_set_application_info(session, info.get());
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
    }

    static void apply_compositing(WebKitSettings* settings) {
        const char* value = std::getenv(kCompositingVariable);
        auto choice = choose_compositing(value, has_render_node());
        if (choice.override_invalid)
            vlog::warn(kWebviewTarget, "Ignoring {}={}: expected never, always or on-demand", kCompositingVariable, value);
        vlog::debug(kWebviewTarget, "Hardware acceleration policy: {}", compositing_name(choice.policy));
        switch (choice.policy) {
            case Compositing::Never:
                webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
                break;
            case Compositing::Always:
                webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
                break;
            case Compositing::OnDemand:
                webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND);
                break;
            // Nothing is set here, so WebKit's own policy stays in force.
            case Compositing::Default: break;
        }
    }

    // The order counts: the context gets its scheme, extension and automation setting before a
    // view uses it, the bridge script and intake are attached before a page loads, and the load
    // starts last, when the handlers are connected.
    void build() {
        const auto& cfg = app.context().window;
        GPtr<WebKitWebsiteDataManager> manager;
        // Without a data folder the manager stays null, and the context below falls back to
        // WebKit's default directories.
        if (auto dir = app.app_data_dir()) {
            auto base = (*dir / "webview").string();
            auto cache = (*dir / "webview-cache").string();
            manager.reset(webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                                          cache.c_str(), nullptr));
        }
        context = manager ? webkit_web_context_new_with_website_data_manager(manager.get()) : webkit_web_context_new();
        install_web_extension(context);
        webkit_web_context_register_uri_scheme(context, kScheme, serve, this, nullptr);
        WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context);
        // Marking the scheme secure gives the page the web features limited to secure contexts;
        // enabling CORS lets requests to the scheme take part in cross-origin checks.
        webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);
        if (app.options().automation) {
            webkit_web_context_set_automation_allowed(context, TRUE);
            g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
        }

        ucm.reset(webkit_user_content_manager_new());
        // Injection at document start puts the bridge in place before the page's own scripts run.
        // Only the top frame gets it, so embedded frames have no bridge object.
        GPtr<WebKitUserScript> script(webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                             nullptr));
        webkit_user_content_manager_add_script(ucm.get(), script.get());
        intake.attach(ucm.get());

        // These properties can be given only during construction, hence g_object_new instead of
        // setters afterwards.
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm.get(),
                                            "is-controlled-by-automation", app.options().automation ? TRUE : FALSE,
                                            nullptr));
        intake.view = view;
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        apply_compositing(settings);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view, "create", G_CALLBACK(on_create), this);
        // Closing the view (the automation's close, for one) closes the window.
        g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                             auto* self = static_cast<Impl*>(data);
                             // Destroying the window fires its "destroy" handler below, which ends
                             // the main loop.
                             if (self->window) gtk_widget_destroy(self->window);
                         }),
                         this);
        g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);

        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), cfg.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), cfg.width, cfg.height);
        GdkGeometry hints{};
        hints.min_width = cfg.min_width;
        hints.min_height = cfg.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
        gtk_window_set_resizable(GTK_WINDOW(window), cfg.resizable);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
        std::string url = std::string(kOrigin) + "/";
        webkit_web_view_load_uri(view, url.c_str());
    }
};

WebWindow::WebWindow(App& app) : impl_(std::make_unique<Impl>(app)) { impl_->build(); }

WebWindow::~WebWindow() = default;

// The window stays hidden until this call, though build() has already started loading the page.
void WebWindow::show() { gtk_widget_show_all(impl_->window); }

void WebWindow::events_waiting() { impl_->schedule_events(); }

// A std::string cannot be made from null, so this relies on build() having set a title.
std::string WebWindow::title() const { return gtk_window_get_title(GTK_WINDOW(impl_->window)); }
void WebWindow::inner_size(int& w, int& h) const {
    // Sizes are in logical pixels: a width of 800 at scale_factor() 2 covers 1600 device pixels.
    w = gtk_widget_get_allocated_width(GTK_WIDGET(impl_->view));
    h = gtk_widget_get_allocated_height(GTK_WIDGET(impl_->view));
}
void WebWindow::outer_size(int& w, int& h) const { gtk_window_get_size(GTK_WINDOW(impl_->window), &w, &h); }
bool WebWindow::is_maximized() const { return gtk_window_is_maximized(GTK_WINDOW(impl_->window)); }
bool WebWindow::is_fullscreen() const {
    // There is no GDK window until the widget is realized; until then the answer is false.
    GdkWindow* gw = gtk_widget_get_window(impl_->window);
    return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN);
}
bool WebWindow::is_focused() const { return gtk_window_is_active(GTK_WINDOW(impl_->window)); }
bool WebWindow::is_visible() const { return gtk_widget_get_visible(impl_->window); }
int WebWindow::scale_factor() const { return gtk_widget_get_scale_factor(impl_->window); }
void WebWindow::toggle_maximize() {
    // Both calls are requests to the window manager, so is_maximized() may still give the old
    // state right afterwards.
    if (is_maximized())
        gtk_window_unmaximize(GTK_WINDOW(impl_->window));
    else
        gtk_window_maximize(GTK_WINDOW(impl_->window));
}
bool WebWindow::shows_app_origin() const { return is_app_uri(webkit_web_view_get_uri(impl_->view)); }

}  // namespace framework
