#include <nlohmann/json.hpp>

#include "util/json_text.h"

#include "framework/app.h"
#include "framework/core_plugins.h"

namespace framework {

namespace {

using json = nlohmann::ordered_json;
class StorePlugin : public Plugin {
public:
    std::string name() const override { return "store"; }

    bool handle(App& app, const std::string& cmd, const json& args, std::shared_ptr<Reply> reply) override {
        if (cmd == "load" || cmd == "get_store") {
            auto path = args.at("path").get<std::string>();
            if (path.empty()) return reply->err_text("store path must not be empty"), true;
            if (cmd == "get_store") {
                auto dir = app.app_data_dir();
                if (!dir) return reply->err_text(dir.error()), true;
                std::filesystem::path p(path);
                auto abs = (p.is_absolute() ? p : *dir / p).lexically_normal();
                auto rid = app.stores().resource_for(abs);
                return reply->ok(rid ? std::to_string(*rid) : "null"), true;
            }
            auto store = app.store(path);
            if (!store) return reply->err_text(store.error()), true;
            return reply->ok(std::to_string(app.stores().add_resource(*store))), true;
        }
        auto store = app.stores().resource(args.at("rid").get<std::uint32_t>());
        if (!store) return reply->err_text("unknown store resource"), true;
        if (cmd == "get") {
            auto v = store->get(args.at("key").get<std::string>());
            return reply->ok(util::json_text(v ? json::array({*v, true}) : json::array({nullptr, false}))), true;
        }
        if (cmd == "set") {
            store->set(args.at("key").get<std::string>(), args.contains("value") ? args["value"] : json());
            return reply->ok("null"), true;
        }
        if (cmd == "delete") return reply->ok(store->remove(args.at("key").get<std::string>()) ? "true" : "false"), true;
        if (cmd == "has") return reply->ok(store->has(args.at("key").get<std::string>()) ? "true" : "false"), true;
        if (cmd == "keys") return reply->ok(util::json_text(json(store->keys()))), true;
        if (cmd == "length") return reply->ok(std::to_string(store->keys().size())), true;
        if (cmd == "values" || cmd == "entries") {
            json all = store->entries();
            json out = json::array();
            for (auto it = all.begin(); it != all.end(); ++it)
                out.push_back(cmd == "values" ? it.value() : json::array({it.key(), it.value()}));
            return reply->ok(util::json_text(out)), true;
        }
        if (cmd == "clear" || cmd == "reset") {
            store->clear();
            return reply->ok("null"), true;
        }
        if (cmd == "reload") {
            store->reload();
            return reply->ok("null"), true;
        }
        if (cmd == "save") {
            auto r = store->save();
            if (!r) return reply->err_text(r.error()), true;
            return reply->ok("null"), true;
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_store_plugin() { return std::make_unique<StorePlugin>(); }

}  // namespace framework
