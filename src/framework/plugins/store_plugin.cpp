#include <nlohmann/json.hpp>

#include "command/table.h"
#include "framework/app.h"
#include "framework/core_plugins.h"

namespace framework {

namespace {

using command::arg;
using Json = nlohmann::ordered_json;
template <class T>
using Answer = util::Expected<T, std::string>;

struct PathArgs {
    std::string path;
};
struct RidArgs {
    std::uint32_t rid = 0;
};
struct KeyArgs {
    std::uint32_t rid = 0;
    std::string key;
};
struct SetArgs {
    std::uint32_t rid = 0;
    std::string key;
    std::optional<Json> value;
};

// Reads and changes happen where the call arrives, in call order, so a `set` is seen
// by the `get` and the `save` sent after it; the save's fsync runs on the blocking pool.
class StorePlugin : public Plugin {
public:
    std::string name() const override { return "store"; }

    void add_commands(App& app, command::Table& t) override {
        t.inline_(command_name("load"), {}, {arg("path", &PathArgs::path)}, [&app](command::Services&, PathArgs a) -> Answer<std::uint32_t> {
            if (a.path.empty()) return util::unexpected(std::string("store path must not be empty"));
            auto store = app.store(a.path);
            if (!store) return util::unexpected(store.error());
            return app.stores().add_resource(*store);
        });
        t.inline_(command_name("get_store"), {}, {arg("path", &PathArgs::path)},
                  [&app](command::Services&, PathArgs a) -> Answer<std::optional<std::uint32_t>> {
                      if (a.path.empty()) return util::unexpected(std::string("store path must not be empty"));
                      auto dir = app.app_data_dir();
                      if (!dir) return util::unexpected(dir.error());
                      std::filesystem::path p(a.path);
                      return app.stores().resource_for((p.is_absolute() ? p : *dir / p).lexically_normal());
                  });
        auto with_store = [&app](std::uint32_t rid) -> Answer<std::shared_ptr<Store>> {
            auto store = app.stores().resource(rid);
            if (!store) return util::unexpected(std::string("unknown store resource"));
            return store;
        };
        t.inline_(command_name("get"), {}, {arg("rid", &KeyArgs::rid), arg("key", &KeyArgs::key)},
                  [with_store](command::Services&, KeyArgs a) -> Answer<Json> {
                      auto store = with_store(a.rid);
                      if (!store) return util::unexpected(store.error());
                      auto v = (*store)->get(a.key);
                      return v ? Json::array({*v, true}) : Json::array({nullptr, false});
                  });
        t.inline_(command_name("set"), {},
                  {arg("rid", &SetArgs::rid), arg("key", &SetArgs::key), arg("value", &SetArgs::value)},
                  [with_store](command::Services&, SetArgs a) -> Answer<std::nullptr_t> {
                      auto store = with_store(a.rid);
                      if (!store) return util::unexpected(store.error());
                      (*store)->set(a.key, a.value ? std::move(*a.value) : Json());
                      return nullptr;
                  });
        t.inline_(command_name("delete"), {}, {arg("rid", &KeyArgs::rid), arg("key", &KeyArgs::key)},
                  [with_store](command::Services&, KeyArgs a) -> Answer<bool> {
                      auto store = with_store(a.rid);
                      if (!store) return util::unexpected(store.error());
                      return (*store)->remove(a.key);
                  });
        t.inline_(command_name("has"), {}, {arg("rid", &KeyArgs::rid), arg("key", &KeyArgs::key)},
                  [with_store](command::Services&, KeyArgs a) -> Answer<bool> {
                      auto store = with_store(a.rid);
                      if (!store) return util::unexpected(store.error());
                      return (*store)->has(a.key);
                  });
        auto whole = [&](const char* cmd, Json (*fn)(Store&)) {
            t.inline_(command_name(cmd), {}, {arg("rid", &RidArgs::rid)},
                      [with_store, fn](command::Services&, RidArgs a) -> Answer<Json> {
                          auto store = with_store(a.rid);
                          if (!store) return util::unexpected(store.error());
                          return fn(**store);
                      });
        };
        whole("keys", [](Store& s) { return Json(s.keys()); });
        whole("length", [](Store& s) { return Json(s.keys().size()); });
        whole("values", [](Store& s) {
            Json all = s.entries(), out = Json::array();
            for (auto& [key, value] : all.items()) out.push_back(value);
            return out;
        });
        whole("entries", [](Store& s) {
            Json all = s.entries(), out = Json::array();
            for (auto& [key, value] : all.items()) out.push_back(Json::array({key, value}));
            return out;
        });
        for (const char* cmd : {"clear", "reset"})
            whole(cmd, [](Store& s) {
                s.clear();
                return Json();
            });
        whole("reload", [](Store& s) {
            s.reload();
            return Json();
        });
        t.task(command_name("save"), {}, {arg("rid", &RidArgs::rid)},
               [with_store](command::Services&, RidArgs a) -> Answer<std::nullptr_t> {
                   auto store = with_store(a.rid);
                   if (!store) return util::unexpected(store.error());
                   if (auto r = (*store)->save(); !r) return util::unexpected(r.error());
                   return nullptr;
               });
    }
};

}  // namespace

std::unique_ptr<Plugin> make_store_plugin() { return std::make_unique<StorePlugin>(); }

}  // namespace framework
