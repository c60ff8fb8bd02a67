#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include "framework/core_plugins.h"
#include "framework/grants.h"
#include "framework/gptr.h"
#include "log/log.h"

namespace framework {

namespace {

using json = nlohmann::ordered_json;
constexpr const char* kTarget = "vorel_framework::opener";

// Launches the desktop's default handler through GIO (argv, never a shell).
bool launch_uri(const std::string& uri, std::string& error) {
    GError* raw = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return true;
    GPtr<GError> err(raw);
    error = err ? err->message : "failed to open";
    return false;
}

bool show_items(const std::string& path, std::string& error) {
    GPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GPtr<char> uri(g_file_get_uri(file.get()));
    bool shown = false;
    if (GPtr<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)}) {
        const char* uris[] = {uri.get(), nullptr};
        GError* raw = nullptr;
        GPtr<GVariant> res(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &raw));
        GPtr<GError> err(raw);
        shown = res != nullptr;
    }
    if (!shown) {
        // No file manager service: open the containing folder instead.
        GPtr<GFile> parent(g_file_get_parent(file.get()));
        GPtr<char> parent_uri(g_file_get_uri(parent ? parent.get() : file.get()));
        shown = launch_uri(parent_uri.get(), error);
    }
    return shown;
}

class OpenerPlugin : public Plugin {
public:
    std::string name() const override { return "opener"; }
    bool handle(App&, const std::string& cmd, const json& args, std::shared_ptr<Reply> reply) override {
        if (cmd == "open_url") {
            auto url = args.at("url").get<std::string>();
            if (!opener_url_allowed(url)) {
                reply->err_text("Not allowed to open url " + url);
                return true;
            }
            std::string error;
            if (!launch_uri(url, error)) {
                vlog::error(kTarget, "Failed to open a URL: {}", error);
                reply->err_text("Failed to open the URL: " + error);
                return true;
            }
            reply->ok("null");
            return true;
        }
        if (cmd == "reveal_item_in_dir") {
            std::vector<std::string> paths;
            if (args.contains("paths")) paths = args["paths"].get<std::vector<std::string>>();
            else paths.push_back(args.at("path").get<std::string>());
            for (const auto& p : paths) {
                std::string error;
                if (!show_items(p, error)) {
                    reply->err_text("Failed to reveal the item: " + error);
                    return true;
                }
            }
            reply->ok("null");
            return true;
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace framework
