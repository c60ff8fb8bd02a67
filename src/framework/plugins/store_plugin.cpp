#include <nlohmann/json.hpp>

#include "util/json_text.h"

#include "framework/app.h"
#include "framework/core_plugins.h"
#include "framework/store_names.h"
#include "runtime/runtime.h"

namespace framework {

namespace {

using json = nlohmann::ordered_json;
class StorePlugin : public Plugin {
public:
    explicit StorePlugin(PageStores page_stores) : page_stores_(std::move(page_stores)) {}

    std::string name() const override { return "store"; }

    bool handle(App& app, const std::string& cmd, const json& args, std::shared_ptr<Reply> reply) override {
        if (cmd == "load" || cmd == "get_store") {
            auto access = check_page_store_name(page_stores_, args.at("path").get<std::string>());
            if (!access) return reply->err_text(access.error()), true;
            auto dir = app.app_data_dir();
            if (!dir) return reply->err_text(dir.error()), true;
            const auto path = *dir / access->name;
            if (cmd == "get_store") {
                auto rid = app.stores().resource_for(path);
                return reply->ok(rid ? std::to_string(*rid) : "null"), true;
            }
            // Reading the file is disk work: never on the window's thread.
            runtime::Runtime::instance().spawn_blocking([&app, path, reply] {
                auto store = app.stores().open(path);
                reply->ok(std::to_string(app.stores().add_resource(store)));
            });
            return true;
        }
        auto store = app.stores().resource(args.at("rid").get<std::uint32_t>());
        if (!store) return reply->err_text("unknown store resource"), true;
        const bool changes = cmd == "set" || cmd == "delete" || cmd == "clear" || cmd == "reset" || cmd == "save";
        if (changes && !writable(*store))
            return reply->err_text("the store " + util::json_string(store->path().filename().native()) +
                                   " is read-only for the page"),
                   true;
        if (cmd == "get") {
            auto v = store->get(args.at("key").get<std::string>());
            return reply->ok(util::json_text(v ? json::array({*v, true}) : json::array({nullptr, false}))), true;
        }
        if (cmd == "set") {
            auto r = store->set_checked(args.at("key").get<std::string>(), args.contains("value") ? args["value"] : json());
            if (!r) return reply->err_text(r.error()), true;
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
            runtime::Runtime::instance().spawn_blocking([store, reply] {
                store->reload();
                reply->ok("null");
            });
            return true;
        }
        if (cmd == "save") {
            auto r = store->save();
            if (!r) return reply->err_text(r.error()), true;
            return reply->ok("null"), true;
        }
        return false;
    }

private:
    bool writable(const Store& store) const {
        auto it = page_stores_.find(store.path().filename().native());
        return it != page_stores_.end() && it->second;
    }

    PageStores page_stores_;
};

}  // namespace

std::unique_ptr<Plugin> make_store_plugin(PageStores page_stores) {
    return std::make_unique<StorePlugin>(std::move(page_stores));
}

}  // namespace framework
