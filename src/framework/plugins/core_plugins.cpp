#include "framework/core_plugins.h"

#include <nlohmann/json.hpp>

#include "util/json_text.h"

#include "framework/app.h"
#include "framework/webview.h"

namespace framework {

namespace {

using json = nlohmann::ordered_json;

class AppModule : public Plugin {
public:
    std::string name() const override { return "app"; }
    bool handle(App& app, const std::string& cmd, const json&, std::shared_ptr<Reply> reply) override {
        const auto& ctx = app.context();
        if (cmd == "version") return reply->ok(util::json_text(json(ctx.version))), true;
        if (cmd == "name") return reply->ok(util::json_text(json(ctx.product_name))), true;
        if (cmd == "identifier") return reply->ok(util::json_text(json(ctx.identifier))), true;
        if (cmd == "framework_version") return reply->ok(util::json_text(json("1.0.0"))), true;
        if (cmd == "bundle_type") return reply->ok("null"), true;
        if (cmd == "supports_multiple_windows") return reply->ok("true"), true;
        return false;
    }
};

class EventModule : public Plugin {
public:
    std::string name() const override { return "event"; }
    bool handle(App& app, const std::string& cmd, const json& args, std::shared_ptr<Reply> reply) override {
        if (cmd == "listen") {
            auto event = args.at("event").get<std::string>();
            return reply->ok(std::to_string(app.add_listener(event))), true;
        }
        if (cmd == "unlisten") {
            app.remove_listener(args.at("event").get<std::string>(), args.at("eventId").get<std::uint32_t>());
            return reply->ok("null"), true;
        }
        if (cmd == "emit" || cmd == "emit_to") {
            auto payload = args.contains("payload") ? args["payload"] : json();
            app.emit(args.at("event").get<std::string>(), util::json_text(json(payload)));
            return reply->ok("null"), true;
        }
        return false;
    }
};

std::optional<std::filesystem::path> base_directory(App& app, const json& dir) {
    std::string name = dir.is_string() ? dir.get<std::string>() : std::string();
    // Numeric forms follow the page library's directory enumeration.
    if (dir.is_number_integer()) {
        static const char* kByNumber[] = {"", "Audio", "Cache", "Config", "Data", "LocalData", "Document", "Download",
                                          "Picture", "Public", "Video", "Resource", "Temp", "AppConfig", "AppData",
                                          "AppLocalData", "AppCache", "AppLog", "Desktop", "Executable", "Font",
                                          "Home", "Runtime", "Template"};
        auto n = dir.get<int>();
        if (n > 0 && n < static_cast<int>(std::size(kByNumber))) name = kByNumber[n];
    }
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
    if (name == "Temp") return std::filesystem::temp_directory_path();
    return std::nullopt;
}

class PathModule : public Plugin {
public:
    std::string name() const override { return "path"; }
    bool handle(App& app, const std::string& cmd, const json& args, std::shared_ptr<Reply> reply) override {
        namespace fs = std::filesystem;
        if (cmd == "resolve_directory") {
            auto base = base_directory(app, args.value("directory", json()));
            if (!base) return reply->err_text("unknown path"), true;
            fs::path p = *base;
            if (args.contains("path") && args["path"].is_string()) p /= args["path"].get<std::string>();
            return reply->ok(util::json_text(json(p.string()))), true;
        }
        auto path_arg = [&] { return fs::path(args.at("path").get<std::string>()); };
        if (cmd == "basename") return reply->ok(util::json_text(json(path_arg().filename().string()))), true;
        if (cmd == "dirname") return reply->ok(util::json_text(json(path_arg().parent_path().string()))), true;
        if (cmd == "extname") {
            auto ext = path_arg().extension().string();
            return reply->ok(util::json_text(json(ext.empty() ? ext : ext.substr(1)))), true;
        }
        if (cmd == "is_absolute") return reply->ok(path_arg().is_absolute() ? "true" : "false"), true;
        if (cmd == "normalize") return reply->ok(util::json_text(json(path_arg().lexically_normal().string()))), true;
        if (cmd == "join" || cmd == "resolve") {
            fs::path p;
            for (const auto& part : args.at("paths")) p /= part.get<std::string>();
            return reply->ok(util::json_text(json(p.lexically_normal().string()))), true;
        }
        return false;
    }
};

class WindowModule : public Plugin {
public:
    std::string name() const override { return "window"; }
    bool handle(App& app, const std::string& cmd, const json&, std::shared_ptr<Reply> reply) override {
        WebWindow* w = app.main_window();
        if (!w) return false;
        auto flag = [&](bool b) { reply->ok(b ? "true" : "false"); return true; };
        auto size = [&](int width, int height) {
            reply->ok(util::json_text(json{{"width", width}, {"height", height}}));
            return true;
        };
        if (cmd == "title") return reply->ok(util::json_text(json(w->title()))), true;
        if (cmd == "is_maximized") return flag(w->is_maximized());
        if (cmd == "is_fullscreen") return flag(w->is_fullscreen());
        if (cmd == "is_focused") return flag(w->is_focused());
        if (cmd == "is_visible") return flag(w->is_visible());
        if (cmd == "is_resizable" || cmd == "is_maximizable" || cmd == "is_minimizable" || cmd == "is_closable" ||
            cmd == "is_decorated" || cmd == "is_enabled")
            return flag(true);
        if (cmd == "is_minimized" || cmd == "is_always_on_top") return flag(false);
        if (cmd == "scale_factor") return reply->ok(std::to_string(w->scale_factor())), true;
        if (cmd == "inner_size" || cmd == "outer_size") {
            int width = 0, height = 0;
            if (cmd == "inner_size") w->inner_size(width, height); else w->outer_size(width, height);
            return size(width * w->scale_factor(), height * w->scale_factor());
        }
        if (cmd == "theme") return reply->ok(util::json_text(json("dark"))), true;
        if (cmd == "internal_toggle_maximize") {
            w->toggle_maximize();
            return reply->ok("null"), true;
        }
        return false;
    }
};

}  // namespace

std::vector<std::unique_ptr<Plugin>> make_core_plugins() {
    std::vector<std::unique_ptr<Plugin>> out;
    out.push_back(std::make_unique<AppModule>());
    out.push_back(std::make_unique<EventModule>());
    out.push_back(std::make_unique<PathModule>());
    out.push_back(std::make_unique<WindowModule>());
    for (const char* name : {"webview", "image", "menu", "tray", "resources"})
        out.push_back(std::make_unique<NamedPlugin>(name));
    return out;
}

}  // namespace framework
