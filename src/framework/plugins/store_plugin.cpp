/*
 * Lets the page use key-value stores kept as files in the application's data directory. `load`
 * opens a store and answers with a numeric resource id, which the commands on its contents take in
 * place of a name. Names go through `page_path`, which checks them against the page's list; ids go
 * through `with_store`, or through `writable_store` for commands that need write access. Handlers
 * refer to the plugin and the App, so both must outlive the command table.
 */
#include <nlohmann/json.hpp>

#include "command/table.h"
#include "framework/app.h"
#include "framework/core_plugins.h"
#include "framework/store_names.h"
#include "util/json_text.h"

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
    // A missing value is stored as null, so `set` without one still creates the key.
    std::optional<Json> value;
};

// Reads and changes happen where the call arrives, in call order, so a `set` is seen
// by the `get` and the `save` sent after it; the save's fsync runs on the blocking pool.
// The page reaches only the stores the application lists (framework/store_names.h);
// loading reads the file, so it runs as a task, off the window's thread.
class StorePlugin : public Plugin {
public:
    explicit StorePlugin(PageStores page_stores) : page_stores_(std::move(page_stores)) {}

    std::string name() const override { return "store"; }

    void add_commands(App& app, command::Table& t) override {
        // Checks the name first and then builds the path from `access->name`, not from the page's
        // own text. Both failures come back as the error the page receives. The handlers keep
        // copies of this lambda, since the local one ends with `add_commands`.
        auto page_path = [this, &app](const std::string& name) -> Answer<std::filesystem::path> {
            auto access = check_page_store_name(page_stores_, name);
            if (!access) return util::unexpected(access.error());
            auto dir = app.app_data_dir();
            if (!dir) return util::unexpected(dir.error());
            return *dir / access->name;
        };
        t.task(command_name("load"), {}, {arg("path", &PathArgs::path)},
               [&app, page_path](command::Services&, PathArgs a) -> Answer<std::uint32_t> {
                   auto path = page_path(a.path);
                   if (!path) return util::unexpected(path.error());
                   // The store is opened first and then registered, so the page gets an id only
                   // for a store that has passed the name check.
                   return app.stores().add_resource(app.stores().open(*path));
               });
        // The optional inside the answer keeps "no id for this store" apart from a refused name,
        // which is an error.
        t.inline_(command_name("get_store"), {}, {arg("path", &PathArgs::path)},
                  [&app, page_path](command::Services&, PathArgs a) -> Answer<std::optional<std::uint32_t>> {
                      auto path = page_path(a.path);
                      if (!path) return util::unexpected(path.error());
                      return app.stores().resource_for(*path);
                  });
        // Looks the store up at each call, so an id that is no longer known gives an error. The
        // shared pointer keeps the store alive while the handler works on it.
        auto with_store = [&app](std::uint32_t rid) -> Answer<std::shared_ptr<Store>> {
            auto store = app.stores().resource(rid);
            if (!store) return util::unexpected(std::string("unknown store resource"));
            return store;
        };
        // For the commands that change a store: refused on a store the page may only read.
        auto writable_store = [this, with_store](std::uint32_t rid) -> Answer<std::shared_ptr<Store>> {
            auto store = with_store(rid);
            if (!store) return store;
            // `page_path` puts stores directly in the data directory, so the file name alone is
            // the key in `page_stores_`. This lets an id lead back to the permission without
            // storing it twice.
            const std::string name = (*store)->path().filename().native();
            auto it = page_stores_.find(name);
            // A store missing from the list is treated like one whose flag is false, so write
            // access has to be granted explicitly.
            if (it == page_stores_.end() || !it->second)
                return util::unexpected("the store " + util::json_string(name) + " is read-only for the page");
            return store;
        };
        t.inline_(command_name("get"), {}, {arg("rid", &KeyArgs::rid), arg("key", &KeyArgs::key)},
                  [with_store](command::Services&, KeyArgs a) -> Answer<Json> {
                      auto store = with_store(a.rid);
                      if (!store) return util::unexpected(store.error());
                      auto v = (*store)->get(a.key);
                      // The second element tells a stored null from a missing key: [null, true]
                      // against [null, false].
                      return v ? Json::array({*v, true}) : Json::array({nullptr, false});
                  });
        t.inline_(command_name("set"), {},
                  {arg("rid", &SetArgs::rid), arg("key", &SetArgs::key), arg("value", &SetArgs::value)},
                  [writable_store](command::Services&, SetArgs a) -> Answer<std::nullptr_t> {
                      auto store = writable_store(a.rid);
                      if (!store) return util::unexpected(store.error());
                      // `set_checked` can refuse a value, and its error goes to the page instead
                      // of being dropped.
                      if (auto r = (*store)->set_checked(a.key, a.value ? std::move(*a.value) : Json()); !r)
                          return util::unexpected(r.error());
                      return nullptr;
                  });
        t.inline_(command_name("delete"), {}, {arg("rid", &KeyArgs::rid), arg("key", &KeyArgs::key)},
                  [writable_store](command::Services&, KeyArgs a) -> Answer<bool> {
                      auto store = writable_store(a.rid);
                      if (!store) return util::unexpected(store.error());
                      return (*store)->remove(a.key);
                  });
        t.inline_(command_name("has"), {}, {arg("rid", &KeyArgs::rid), arg("key", &KeyArgs::key)},
                  [with_store](command::Services&, KeyArgs a) -> Answer<bool> {
                      auto store = with_store(a.rid);
                      if (!store) return util::unexpected(store.error());
                      return (*store)->has(a.key);
                  });
        // Registers a command whose one argument is the store's id. `changes` chooses the lookup
        // and defaults to false, so a new command that alters the store must pass true, or it
        // would also run on stores the page may only read.
        auto whole = [&](const char* cmd, Json (*fn)(Store&), bool changes = false) {
            t.inline_(command_name(cmd), {}, {arg("rid", &RidArgs::rid)},
                      [with_store, writable_store, fn, changes](command::Services&, RidArgs a) -> Answer<Json> {
                          auto store = changes ? writable_store(a.rid) : with_store(a.rid);
                          if (!store) return util::unexpected(store.error());
                          return fn(**store);
                      });
        };
        whole("keys", [](Store& s) { return Json(s.keys()); });
        whole("length", [](Store& s) { return Json(s.keys().size()); });
        whole("values", [](Store& s) {
            // The entries are held in a variable because `items` refers to the object it walks
            // over. {"a": 1, "b": 2} gives [1, 2].
            Json all = s.entries(), out = Json::array();
            for (auto& [key, value] : all.items()) out.push_back(value);
            return out;
        });
        whole("entries", [](Store& s) {
            // Pairs are arrays, which keeps the order of the entries: {"a": 1, "b": 2} gives
            // [["a", 1], ["b", 2]].
            Json all = s.entries(), out = Json::array();
            for (auto& [key, value] : all.items()) out.push_back(Json::array({key, value}));
            return out;
        });
        // Both names run the same function and pass true, so they are refused on a read-only
        // store.
        for (const char* cmd : {"clear", "reset"})
            whole(
                cmd,
                [](Store& s) {
                    s.clear();
                    return Json();
                },
                true);
        // Reading the file again is disk work: a task, off the window's thread.
        t.task(command_name("reload"), {}, {arg("rid", &RidArgs::rid)},
               [with_store](command::Services&, RidArgs a) -> Answer<std::nullptr_t> {
                   auto store = with_store(a.rid);
                   if (!store) return util::unexpected(store.error());
                   (*store)->reload();
                   return nullptr;
               });
        // Needs write access like the changing commands. A failed save comes back as an error, so
        // the page can tell that its changes did not reach the disk.
        t.task(command_name("save"), {}, {arg("rid", &RidArgs::rid)},
               [writable_store](command::Services&, RidArgs a) -> Answer<std::nullptr_t> {
                   auto store = writable_store(a.rid);
                   if (!store) return util::unexpected(store.error());
                   if (auto r = (*store)->save(); !r) return util::unexpected(r.error());
                   return nullptr;
               });
    }

private:
    // Maps a store's file name to whether the page may change it. Handlers read it through the
    // plugin at each call.
    PageStores page_stores_;
};

}  // namespace

// The list moves into the plugin, which keeps it for the checks made at each call.
std::unique_ptr<Plugin> make_store_plugin(PageStores page_stores) {
    return std::make_unique<StorePlugin>(std::move(page_stores));
}

}  // namespace framework
