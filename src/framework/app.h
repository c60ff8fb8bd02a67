// The application handle: configuration, data folders, managed state, stores, plugins,
// events to the page and the window. Built by Builder; run() hands the main thread to GTK.
#pragma once

#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "command/services.h"
#include "framework/config.h"
#include "framework/event_batch.h"
#include "framework/ipc.h"
#include "framework/plugin.h"
#include "framework/store.h"
#include "util/expected.h"

namespace command { class Table; }

namespace framework {

class WebWindow;
class App;

using SetupFn = std::function<util::Expected<void, std::string>(App&)>;
// Answers true when the name is an application command (the call is then answered
// by the handler); false makes the framework refuse it as not found.
using InvokeHandler = std::function<bool(App&, Call)>;

struct RunOptions {
    bool automation = false;  // WebDriver control; never on without --automation
};

class App : public command::Services {
public:
    App(Context ctx, std::vector<std::unique_ptr<Plugin>> plugins, SetupFn setup, InvokeHandler handler,
        RunOptions opts);
    ~App() override;

    const Context& context() const { return ctx_; }
    const RunOptions& options() const { return opts_; }

    // $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>; an error when
    // neither variable is usable.
    util::Expected<std::filesystem::path, std::string> app_data_dir() const override;
    util::Expected<std::filesystem::path, std::string> app_config_dir() const;
    util::Expected<std::filesystem::path, std::string> app_log_dir() const;
    util::Expected<std::filesystem::path, std::string> app_cache_dir() const;

    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(state_mu_);
        states_.emplace(std::type_index(typeid(T)), std::move(value));
    }
    template <class T>
    std::shared_ptr<T> state_ptr() const {
        return std::static_pointer_cast<T>(find_state(std::type_index(typeid(T))));
    }
    std::shared_ptr<void> find_state(std::type_index type) const override;

    StoreRegistry& stores() { return stores_; }
    // Opens a store by a name relative to the data folder, or an absolute path.
    util::Expected<std::shared_ptr<Store>, std::string> store(const std::filesystem::path& path);
    util::Expected<std::shared_ptr<command::KeyValueStore>, std::string> open_store(
        const std::filesystem::path& path) override;

    void add_plugin(std::unique_ptr<Plugin> plugin);
    bool has_plugin(const std::string& name) const;
    std::vector<std::string> plugin_names() const;  // in registration order

    // Sends a named event with a JSON payload to the page's listeners (any thread).
    // Events are gathered and reach the page together, at most once a frame, in the
    // order they were emitted; a command's answer goes after every event emitted before it.
    void emit(const std::string& event, std::string payload_json) override;
    // The events gathered so far as one JSON array of [name, payload] pairs, or an empty
    // text when there are none (the window's thread): all of them, or the oldest that fit
    // `max_bytes` (at least one); events_left() tells whether any stayed behind.
    std::string take_events(std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
    bool events_left();
    void post_main(std::function<void()> fn) override;
    void open_url(const std::string& url, std::function<void(std::optional<std::string>)> done) override;
    void choose_folder(std::string title,
                       std::function<void(std::optional<std::filesystem::path>)> done) override;
    std::uint32_t add_listener(const std::string& event);
    void remove_listener(const std::string& event, std::uint32_t id);
    bool has_listener(const std::string& event) const;

    WebWindow* main_window() { return window_.get(); }

    // The plugins' commands (for tests that walk every command).
    const command::Table* plugin_command_table() const { return plugin_commands_.get(); }

    // Routes one message from the page (any thread; calls keep their arrival order).
    void route(Call call);

    // Creates the window, runs set-up and the GTK main loop; returns once the window
    // has closed, the stores are flushed and the application's work has ended.
    void run();

private:
    Context ctx_;
    RunOptions opts_;
    mutable std::mutex state_mu_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
    StoreRegistry stores_;
    mutable std::mutex plugin_mu_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::vector<std::unique_ptr<Plugin>> core_;
    // The commands of every plugin, under their full names.
    std::unique_ptr<command::Table> plugin_commands_;
    SetupFn setup_;
    InvokeHandler handler_;
    mutable std::mutex listen_mu_;
    std::map<std::string, std::set<std::uint32_t>> listeners_;
    std::uint32_t next_listener_ = 1;
    std::mutex events_mu_;
    EventBatch events_;
    std::unique_ptr<WebWindow> window_;
};

class Builder {
public:
    Builder& plugin(std::unique_ptr<Plugin> p);
    Builder& setup(SetupFn fn);
    Builder& invoke_handler(InvokeHandler fn);
    // Initialises GTK; fails when there is no display.
    util::Expected<std::unique_ptr<App>, std::string> build(Context ctx, RunOptions opts, int& argc, char**& argv);

private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
    SetupFn setup_;
    InvokeHandler handler_;
};

// The application-data folder for an identifier: $XDG_DATA_HOME/<identifier>, else
// ~/.local/share/<identifier>; an error when neither variable is usable.
util::Expected<std::filesystem::path, std::string> app_data_dir_for(const std::string& identifier);

// Prints the message to standard error and ends the process with status 101.
[[noreturn]] void fatal(const std::string& message);

}  // namespace framework
