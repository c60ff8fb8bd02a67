// What a command body may use of the running application: its managed states, the
// key-value stores it shares with the page, events to the page, the data folder, the
// window's thread and the native folder chooser. Bodies never see the framework itself.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>

#include <nlohmann/json_fwd.hpp>

#include "util/expected.h"

namespace command {

// One key-value store file (".setting.dat", ".account.dat"), shared with the page and
// saved shortly after each change.
class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    virtual std::optional<nlohmann::ordered_json> get(const std::string& key) const = 0;
    virtual void set(const std::string& key, const nlohmann::ordered_json& value) = 0;
    virtual bool remove(const std::string& key) = 0;
    // Writes the file now.
    virtual util::Expected<void, std::string> save() = 0;
};

class Services {
public:
    virtual ~Services() = default;

    // A managed state registered at set-up; the table checks a command's declared
    // states before its body runs, so a body asks only for those.
    template <class T>
    T& state() const {
        auto p = find_state(typeid(T));
        if (!p) throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
        return *static_cast<T*>(p.get());
    }
    virtual std::shared_ptr<void> find_state(std::type_index type) const = 0;

    // The application-data folder, or the reason it is unknown.
    virtual util::Expected<std::filesystem::path, std::string> app_data_dir() const = 0;
    // The store for a name relative to the data folder, or an absolute path.
    virtual util::Expected<std::shared_ptr<KeyValueStore>, std::string> open_store(
        const std::filesystem::path& path) = 0;

    // Sends a named event with a JSON payload to the page (any thread).
    virtual void emit(const std::string& event, std::string payload_json) = 0;
    // Runs `fn` on the window's thread.
    virtual void post_main(std::function<void()> fn) = 0;
    // Opens an address with the system's default handler (the browser), as one
    // argument and never through a shell; `done` gets nothing, or the launch's error.
    virtual void open_url(const std::string& url, std::function<void(std::optional<std::string>)> done) {
        done("no browser can be opened for " + url);
    }
    // Shows the folder chooser (one at a time; later requests wait their turn) and
    // calls `done` with the folder, or nothing when the user cancels.
    virtual void choose_folder(std::string title, std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

}  // namespace command
