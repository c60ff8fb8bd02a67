/*
 * Registers the built-in commands for application facts, events, paths and the window, and builds
 * the list of core plugins. The handlers keep references to the App or its context, so the App
 * must outlive the command table. Window commands are registered with `on_main`, because they
 * touch the window; the others use `inline_`. Small local helpers register groups of similar
 * commands from a name and a plain function pointer.
 */
#include "framework/core_plugins.h"

#include <nlohmann/json.hpp>

#include "command/table.h"
#include "framework/app.h"
#include "framework/webview.h"

namespace framework {

namespace {

using command::arg;
using Json = nlohmann::ordered_json;
using Text = util::Expected<std::string, std::string>;

struct EventArgs {
    std::string event;
};
struct UnlistenArgs {
    std::string event;
    std::uint32_t event_id = 0;
};
struct EmitArgs {
    std::string event;
    // Without a payload the event is still sent, carrying JSON null.
    std::optional<Json> payload;
};

// The handlers hold the context by reference and copy a field out at each call, so they answer
// with its value at that moment.
class AppModule : public Plugin {
public:
    std::string name() const override { return "app"; }
    void add_commands(App& app, command::Table& t) override {
        const auto& ctx = app.context();
        t.inline_(command_name("version"), {}, [&ctx](command::Services&) { return ctx.version; });
        t.inline_(command_name("name"), {}, [&ctx](command::Services&) { return ctx.product_name; });
        t.inline_(command_name("identifier"), {}, [&ctx](command::Services&) { return ctx.identifier; });
        t.inline_(command_name("framework_version"), {}, [](command::Services&) { return std::string("1.0.0"); });
        t.inline_(command_name("bundle_type"), {}, [](command::Services&) { return nullptr; });
        t.inline_(command_name("supports_multiple_windows"), {}, [](command::Services&) { return true; });
    }
};

// `listen` answers with what `add_listener` returns, while `unlisten` needs both the event name
// and the numeric id to find the listener.
class EventModule : public Plugin {
public:
    std::string name() const override { return "event"; }
    void add_commands(App& app, command::Table& t) override {
        t.inline_(command_name("listen"), {}, {arg("event", &EventArgs::event)},
                  [&app](command::Services&, EventArgs a) { return app.add_listener(a.event); });
        t.inline_(command_name("unlisten"), {},
                  {arg("event", &UnlistenArgs::event), arg("eventId", &UnlistenArgs::event_id)},
                  [&app](command::Services&, UnlistenArgs a) {
                      app.remove_listener(a.event, a.event_id);
                      return nullptr;
                  });
        for (const char* cmd : {"emit", "emit_to"})
            t.inline_(command_name(cmd), {}, {arg("event", &EmitArgs::event), arg("payload", &EmitArgs::payload)},
                      [&app](command::Services&, EmitArgs a) {
                          // Payloads reach `emit` as JSON text, so an absent one is written as the
                          // text null rather than left empty.
                          app.emit(a.event, a.payload ? command::encode(*a.payload) : "null");
                          return nullptr;
                      });
    }
};

// Finds the base path for a directory given by name or by number. A number is first turned into
// its name, so both forms share the tests below: 14 becomes "AppData" and gives `app_data_dir`.
// The result is empty for a name without a branch, a value of another JSON type, a failed lookup
// or an unset HOME.
std::optional<std::filesystem::path> base_directory(App& app, const Json& dir) {
    std::string name = dir.is_string() ? dir.get<std::string>() : std::string();
    // Numeric forms follow the page library's directory enumeration.
    if (dir.is_number_integer()) {
        // The position is the number, so entries must keep their places even when no branch below
        // uses them: 1 becomes "Audio", which ends as an unknown path.
        static const char* kByNumber[] = {"", "Audio", "Cache", "Config", "Data", "LocalData", "Document", "Download",
                                          "Picture", "Public", "Video", "Resource", "Temp", "AppConfig", "AppData",
                                          "AppLocalData", "AppCache", "AppLog", "Desktop", "Executable", "Font",
                                          "Home", "Runtime", "Template"};
        auto n = dir.get<std::int64_t>();
        // Both bounds guard the table. Zero, negative numbers and 24 or more leave the name empty,
        // which matches no branch.
        if (n > 0 && n < static_cast<std::int64_t>(std::size(kByNumber))) name = kByNumber[n];
    }
    // Drops the error text, so a failed lookup and an unknown name look the same to the caller.
    auto pick = [](util::Expected<std::filesystem::path, std::string> r) -> std::optional<std::filesystem::path> {
        if (!r) return std::nullopt;
        return *r;
    };
    if (name == "AppData" || name == "AppLocalData") return pick(app.app_data_dir());
    if (name == "AppConfig") return pick(app.app_config_dir());
    if (name == "AppLog") return pick(app.app_log_dir());
    if (name == "AppCache") return pick(app.app_cache_dir());
    if (name == "Home") {
        if (const char* h = std::getenv("HOME")) return std::filesystem::path(h);
        return std::nullopt;
    }
    if (name == "Temp") {
        const char* t = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. Unlike HOME, a missing value has a fallback here, so
        // this branch always gives a path.
        return std::filesystem::path(t && *t ? t : "/tmp");
    }
    return std::nullopt;
}

struct ResolveDirArgs {
    Json directory;
    std::optional<std::string> path;
};
struct PathArgs {
    std::string path;
};
struct PathsArgs {
    std::vector<std::string> paths;
};

// Apart from `resolve_directory`, these commands work on the text of the paths alone: nothing has
// to exist on disk and symbolic links are not followed.
class PathModule : public Plugin {
public:
    std::string name() const override { return "path"; }
    void add_commands(App& app, command::Table& t) override {
        namespace fs = std::filesystem;
        t.inline_(command_name("resolve_directory"), {},
                  {arg("directory", &ResolveDirArgs::directory), arg("path", &ResolveDirArgs::path)},
                  [&app](command::Services&, ResolveDirArgs a) -> Text {
                      auto base = base_directory(app, a.directory);
                      if (!base) return util::unexpected(std::string("unknown path"));
                      fs::path p = *base;
                      if (a.path) p /= *a.path;
                      return p.string();
                  });
        // The registered handler copies the function pointer and nothing local, so it stays valid
        // after `add_commands` returns. Functions passed here therefore cannot capture anything.
        auto one = [&](const char* cmd, std::string (*fn)(const fs::path&)) {
            t.inline_(command_name(cmd), {}, {arg("path", &PathArgs::path)},
                      [fn](command::Services&, PathArgs a) { return fn(fs::path(a.path)); });
        };
        one("basename", [](const fs::path& p) { return p.filename().string(); });
        one("dirname", [](const fs::path& p) { return p.parent_path().string(); });
        // `extension` includes the dot, which is cut off: "a.tar.gz" gives "gz". The empty test is
        // needed because `substr(1)` throws on an empty string.
        one("extname", [](const fs::path& p) {
            auto ext = p.extension().string();
            return ext.empty() ? ext : ext.substr(1);
        });
        one("normalize", [](const fs::path& p) { return p.lexically_normal().string(); });
        t.inline_(command_name("is_absolute"), {}, {arg("path", &PathArgs::path)},
                  [](command::Services&, PathArgs a) { return fs::path(a.path).is_absolute(); });
        for (const char* cmd : {"join", "resolve"})
            t.inline_(command_name(cmd), {}, {arg("paths", &PathsArgs::paths)}, [](command::Services&, PathsArgs a) {
                // Joins from left to right, then removes dot segments: "/a", "b" and "../c" give
                // "/a/c". An absolute part replaces what was gathered before it, and an empty list
                // gives an empty path.
                fs::path p;
                for (const auto& part : a.paths) p /= part;
                return p.lexically_normal().string();
            });
    }
};

// The window's facts, read on the window's thread.
class WindowModule : public Plugin {
public:
    std::string name() const override { return "window"; }
    void add_commands(App& app, command::Table& t) override {
        // Registers a yes/no question about the window. The window is looked up at each call
        // instead of being captured, so a call made while there is none gets an error and no stale
        // pointer is used.
        auto flag = [&](const char* cmd, bool (*fn)(WebWindow&)) {
            t.on_main(command_name(cmd), {}, [&app, fn](command::Services&) -> util::Expected<bool, std::string> {
                WebWindow* w = app.main_window();
                if (!w) return util::unexpected(std::string("the window is not open"));
                return fn(*w);
            });
        };
        flag("is_maximized", [](WebWindow& w) { return w.is_maximized(); });
        flag("is_fullscreen", [](WebWindow& w) { return w.is_fullscreen(); });
        flag("is_focused", [](WebWindow& w) { return w.is_focused(); });
        flag("is_visible", [](WebWindow& w) { return w.is_visible(); });
        // These answers are constant, but going through `flag` still gives the page an error when
        // there is no window.
        for (const char* cmd : {"is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_decorated", "is_enabled"})
            flag(cmd, [](WebWindow&) { return true; });
        for (const char* cmd : {"is_minimized", "is_always_on_top"}) flag(cmd, [](WebWindow&) { return false; });
        // The counterpart of `flag` for answers of other JSON types, with the same lookup and the
        // same error.
        auto value = [&](const char* cmd, Json (*fn)(WebWindow&)) {
            t.on_main(command_name(cmd), {}, [&app, fn](command::Services&) -> util::Expected<Json, std::string> {
                WebWindow* w = app.main_window();
                if (!w) return util::unexpected(std::string("the window is not open"));
                return fn(*w);
            });
        };
        value("title", [](WebWindow& w) { return Json(w.title()); });
        value("scale_factor", [](WebWindow& w) { return Json(w.scale_factor()); });
        // The size is multiplied by the scale factor: 800 by 600 at a factor of 2 is reported as
        // 1600 by 1200. `outer_size` does the same, so the two can be compared.
        value("inner_size", [](WebWindow& w) {
            int width = 0, height = 0;
            w.inner_size(width, height);
            return Json{{"width", width * w.scale_factor()}, {"height", height * w.scale_factor()}};
        });
        value("outer_size", [](WebWindow& w) {
            int width = 0, height = 0;
            w.outer_size(width, height);
            return Json{{"width", width * w.scale_factor()}, {"height", height * w.scale_factor()}};
        });
        value("theme", [](WebWindow&) { return Json("dark"); });
        // This one changes the window. It is registered through `value` for the window check and
        // the main thread, and answers null.
        value("internal_toggle_maximize", [](WebWindow& w) {
            w.toggle_maximize();
            return Json();
        });
    }
};

}  // namespace

// The caller owns the plugins. They come back without their commands registered; that takes a
// later call to `add_commands` on each.
std::vector<std::unique_ptr<Plugin>> make_core_plugins() {
    std::vector<std::unique_ptr<Plugin>> out;
    out.push_back(std::make_unique<AppModule>());
    out.push_back(std::make_unique<EventModule>());
    out.push_back(std::make_unique<PathModule>());
    out.push_back(std::make_unique<WindowModule>());
    // These names are present as plugins but add no commands to the table.
    for (const char* name : {"webview", "image", "menu", "tray", "resources"})
        out.push_back(std::make_unique<NamedPlugin>(name));
    return out;
}

}  // namespace framework
