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

constexpr const char* kTarget = "vorel_framework::opener";

// The error text of a step, or nothing when it succeeded.
using Done = std::function<void(std::optional<std::string>)>;

// Launches the desktop's default handler through GIO (argv, never a shell), without
// waiting on the window's thread. Main thread only.
void launch_uri(const std::string& uri, Done done) {
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* res, gpointer data) {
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
    if (i == paths->size()) return done(std::nullopt);
    GPtr<GFile> file(g_file_new_for_path((*paths)[i].c_str()));
    GPtr<GFile> parent(g_file_get_parent(file.get()));
    GPtr<char> uri(g_file_get_uri(parent ? parent.get() : file.get()));
    launch_uri(uri.get(), [paths, i, done](std::optional<std::string> error) {
        if (error) return done(error);
        open_parents(paths, i + 1, done);
    });
}

// Asks the file manager to show the items (3 s at most), else opens their folders.
// Main thread only; nothing waits on it.
void show_items(std::vector<std::string> list, Done done) {
    auto paths = std::make_shared<std::vector<std::string>>(std::move(list));
    GError* raw = nullptr;
    GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GPtr<GError> err(raw);
    if (!bus) return open_parents(paths, 0, std::move(done));
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& p : *paths) {
        GPtr<GFile> file(g_file_new_for_path(p.c_str()));
        GPtr<char> uri(g_file_get_uri(file.get()));
        g_variant_builder_add(&uris, "s", uri.get());
    }
    struct Pending {
        std::shared_ptr<std::vector<std::string>> paths;
        Done done;
    };
    g_dbus_connection_call(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GError* raw = nullptr;
            GPtr<GVariant> answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &raw));
            GPtr<GError> err(raw);
            if (answer) return pending->done(std::nullopt);
            open_parents(pending->paths, 0, std::move(pending->done));
        },
        new Pending{paths, std::move(done)});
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
                   if (!opener_url_allowed(a.url)) co_return util::unexpected("Not allowed to open url " + a.url);
                   OnMainThread launch{&s, [url = a.url](Done done) { launch_uri(url, std::move(done)); }};
                   auto step = command::completion<std::optional<std::string>>(std::move(launch));
                   auto error = co_await std::move(step);
                   if (error) {
                       vlog::error(kTarget, "Failed to open a URL: {}", *error);
                       co_return util::unexpected("Failed to open the URL: " + *error);
                   }
                   co_return nullptr;
               });
        t.task(command_name("reveal_item_in_dir"), {},
               {arg("paths", &RevealArgs::paths), arg("path", &RevealArgs::path)},
               [](command::Services& s, RevealArgs a) -> command::Task<Outcome> {
                   std::vector<std::string> paths = a.paths.value_or(std::vector<std::string>{});
                   if (a.path) paths.push_back(*a.path);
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

void open_in_browser(const std::string& uri, std::function<void(std::optional<std::string>)> done) {
    launch_uri(uri, std::move(done));
}

}  // namespace framework
