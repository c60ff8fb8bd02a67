/*
 * Opens URLs with the desktop's default handler and reveals files in the file manager, using
 * asynchronous GIO calls. A command checks its arguments, then suspends while OnMainThread posts
 * the work to the window's thread; a `Done` callback brings back an error text, or nothing on
 * success. To reveal items, a D-Bus call is tried first and `open_parents` is the fallback. A
 * shared Reveal decides which outcome counts when the call and the deadline compete.
 */
#include <gio/gio.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "command/table.h"
#include "framework/core_plugins.h"
#include "framework/grants.h"
#include "framework/gptr.h"
#include "log/log.h"

namespace framework {

namespace {

constexpr const char* kOpenerTarget = "vorel_framework::opener";

// The error text of a step, or nothing when it succeeded.
using Done = std::function<void(std::optional<std::string>)>;

// Launches the desktop's default handler through GIO (argv, never a shell), without
// waiting on the window's thread. Main thread only.
void launch_uri(const std::string& uri, Done done) {
    // GIO calls back after this function has returned, so `done` is moved to the heap and passed
    // as the callback's data.
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* res, gpointer data) {
            // Takes ownership back, so the callback object is freed on success and on failure
            // alike.
            std::unique_ptr<Done> done(static_cast<Done*>(data));
            GError* raw = nullptr;
            if (g_app_info_launch_default_for_uri_finish(res, &raw)) return (*done)(std::nullopt);
            GPtr<GError> err(raw);
            (*done)(std::string(err ? err->message : "failed to open"));
        },
        new Done(std::move(done)));
}

// Opens the containing folder of each path in turn (no file manager service).
void open_parents(std::shared_ptr<std::vector<std::string>> paths, std::size_t i, Done done) {
    // One launch at a time: each success starts the next index, and reaching the end reports
    // success. With two paths, index 2 ends the run. The first error stops it and leaves the
    // remaining folders unopened.
    if (i == paths->size()) return done(std::nullopt);
    GPtr<GFile> file(g_file_new_for_path((*paths)[i].c_str()));
    GPtr<GFile> parent(g_file_get_parent(file.get()));
    // The root directory has no parent, so it is opened itself.
    GPtr<char> uri(g_file_get_uri(parent ? parent.get() : file.get()));
    // The shared list is captured by pointer, so it stays alive between launches without being
    // copied for each step.
    launch_uri(uri.get(), [paths, i, done](std::optional<std::string> error) {
        if (error) return done(error);
        open_parents(paths, i + 1, done);
    });
}

// Asks the file manager to show the items, else opens their folders. The bus is
// reached asynchronously and the whole attempt has one deadline, so a session bus
// that accepts but never answers neither blocks the window's thread nor leaves the
// caller waiting. Main thread only; nothing waits on it.
constexpr guint kFileManagerDeadlineMs = 3000;

// The state of one attempt. The timer and the bus callbacks each hold a shared pointer to it, so
// it lives until the last of them is done. They run on the main thread, so `finished` needs no
// lock.
struct Reveal {
    std::shared_ptr<std::vector<std::string>> paths;
    Done done;
    bool finished = false;
    // The timer's source id, or 0 when no timer is pending.
    guint deadline = 0;

    // The first outcome wins: shown by the file manager, or fall back to the folders.
    static void finish(const std::shared_ptr<Reveal>& self, bool shown) {
        if (self->finished) return;
        self->finished = true;
        // An outcome that beats the deadline must cancel it. The timer callback sets the id to 0
        // first, because its source is already ending and must not be removed twice.
        if (self->deadline) g_source_remove(self->deadline);
        self->deadline = 0;
        if (shown) return self->done(std::nullopt);
        // `done` can be moved away because `finished` turns back any later outcome before it gets
        // here.
        open_parents(self->paths, 0, std::move(self->done));
    }
};

// Sends the paths to the file manager as file URIs. The reference to the Reveal passes to the
// reply callback, which releases it after settling the outcome.
void call_show_items(GDBusConnection* bus, std::shared_ptr<Reveal> reveal) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& p : *reveal->paths) {
        GPtr<GFile> file(g_file_new_for_path(p.c_str()));
        GPtr<char> uri(g_file_get_uri(file.get()));
        g_variant_builder_add(&uris, "s", uri.get());
    }
    // Building the argument tuple consumes the builder, so it needs no separate clearing. The call
    // has the same limit as the timer but starts after it, so a silent file manager is normally
    // ended by the timer.
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(kFileManagerDeadlineMs), nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::shared_ptr<Reveal>> reveal(static_cast<std::shared_ptr<Reveal>*>(data));
            GError* raw = nullptr;
            GPtr<GVariant> answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &raw));
            GPtr<GError> err(raw);
            // An error reply, such as no file manager on the bus, falls back to the folders. A
            // reply after the deadline changes nothing, since `finish` has already run.
            Reveal::finish(*reveal, answer != nullptr);
        },
        new std::shared_ptr<Reveal>(std::move(reveal)));
}

// The timer is started before the bus is requested, so the deadline covers connecting as well as
// the call.
void show_items(std::vector<std::string> list, Done done) {
    auto reveal = std::make_shared<Reveal>();
    reveal->paths = std::make_shared<std::vector<std::string>>(std::move(list));
    reveal->done = std::move(done);
    // The timer's own shared pointer is freed by the destroy function, which runs both when the
    // timer fires and when `finish` removes it.
    reveal->deadline = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kFileManagerDeadlineMs,
        [](gpointer data) -> gboolean {
            auto reveal = *static_cast<std::shared_ptr<Reveal>*>(data);
            reveal->deadline = 0;  // this source ends now
            Reveal::finish(reveal, false);
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Reveal>(reveal), [](gpointer data) { delete static_cast<std::shared_ptr<Reveal>*>(data); });
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::shared_ptr<Reveal>> reveal(static_cast<std::shared_ptr<Reveal>*>(data));
            GError* raw = nullptr;
            GPtr<GDBusConnection> bus(g_bus_get_finish(res, &raw));
            GPtr<GError> err(raw);
            // If the deadline passed while connecting, the folders are already being opened.
            // Calling the file manager now would show the items a second time.
            if ((*reveal)->finished) return;
            if (!bus) return Reveal::finish(*reveal, false);
            call_show_items(bus.get(), std::move(*reveal));
        },
        new std::shared_ptr<Reveal>(reveal));
}

// Runs `start(done)` on the window's thread and resumes with its outcome.
struct OnMainThread {
    command::Services* services;
    std::function<void(Done)> start;
    void operator()(Done done) {
        services->post_main([start = std::move(start), done = std::move(done)] { start(done); });
    }
};

using Outcome = util::Expected<std::nullptr_t, std::string>;

struct OpenUrlArgs {
    std::string url;
    std::optional<std::string> with;
};
// The page may give a list, a single path or both; the single path is added at the end of the
// list.
struct RevealArgs {
    std::optional<std::vector<std::string>> paths;
    std::optional<std::string> path;
};

class OpenerPlugin : public Plugin {
public:
    std::string name() const override { return "opener"; }
    void add_commands(App&, command::Table& t) override {
        using command::arg;
        t.task(command_name("open_url"), {}, {arg("url", &OpenUrlArgs::url), arg("with", &OpenUrlArgs::with)},
               [](command::Services& s, OpenUrlArgs a) -> command::Task<Outcome> {
                   // Checked before anything is posted, so a refused URL never reaches the
                   // launcher.
                   if (!opener_url_allowed(a.url)) co_return util::unexpected("Not allowed to open url " + a.url);
                   OnMainThread launch{&s, [url = a.url](Done done) { launch_uri(url, std::move(done)); }};
                   auto step = command::completion<std::optional<std::string>>(std::move(launch));
                   auto error = co_await std::move(step);
                   // A value here means failure: the optional holds the error text and is empty on
                   // success.
                   if (error) {
                       vlog::error(kOpenerTarget, "Failed to open a URL: {}", *error);
                       co_return util::unexpected("Failed to open the URL: " + *error);
                   }
                   co_return nullptr;
               });
        t.task(command_name("reveal_item_in_dir"), {},
               {arg("paths", &RevealArgs::paths), arg("path", &RevealArgs::path)},
               [](command::Services& s, RevealArgs a) -> command::Task<Outcome> {
                   std::vector<std::string> paths = a.paths.value_or(std::vector<std::string>{});
                   if (a.path) paths.push_back(*a.path);
                   // Without this test an empty list could end as a success with nothing shown,
                   // because `open_parents` reports success at the end of the list.
                   if (paths.empty()) co_return util::unexpected(std::string("No path to reveal was given"));
                   OnMainThread reveal{&s, [paths](Done done) { show_items(paths, std::move(done)); }};
                   auto step = command::completion<std::optional<std::string>>(std::move(reveal));
                   auto error = co_await std::move(step);
                   if (error) co_return util::unexpected("Failed to reveal the item: " + *error);
                   co_return nullptr;
               });
    }
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

// Calls `launch_uri` directly, without posting, so it must be called on the main thread. `done`
// runs later, with an error text or nothing.
void open_in_browser(const std::string& uri, std::function<void(std::optional<std::string>)> done) {
    launch_uri(uri, std::move(done));
}

}  // namespace framework
