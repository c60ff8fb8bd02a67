/*
 * Takes the application from construction to exit and carries traffic between the page and the
 * native code. Builder::build() makes the App, whose constructor collects the plugins' commands in
 * one table; run() then shows the window, calls the setup hook, stays in the GTK main loop and
 * shuts down in a fixed order. Calls from the page enter at route(), which serves plugin commands
 * from that table and gives the rest to the invoke handler. Events go the other way: emit() queues
 * them and take_events() hands them over as JSON. Plugins, states, listeners and events each have
 * their own mutex.
 */
#include "framework/app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "command/dispatch.h"
#include "command/table.h"
#include "framework/core_plugins.h"
#include "framework/folder_chooser.h"
#include "framework/grants.h"
#include "framework/main_thread.h"
#include "framework/webview.h"
#include "log/log.h"
#include "process/live_groups.h"
#include "runtime/background.h"
#include "runtime/runtime.h"

namespace framework {

namespace {

// A relative value is ignored, as the XDG base directory rules ask. With XDG_DATA_HOME=data and
// HOME=/home/u the result is /home/u/.local/share.
util::Expected<std::filesystem::path, std::string> xdg_dir(const char* var, const char* home_rel) {
    if (const char* v = std::getenv(var); v && *v && v[0] == '/') return std::filesystem::path(v);
    if (const char* home = std::getenv("HOME"); home && *home && home[0] == '/')
        return std::filesystem::path(home) / home_rel;
    return util::unexpected(std::string("unknown path: neither ") + var + " nor HOME is set");
}

}  // namespace

// std::_Exit runs no destructors or atexit handlers and need not flush stdio, hence the explicit
// fflush.
[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

App::App(Context ctx, std::vector<std::unique_ptr<Plugin>> plugins, SetupFn setup, InvokeHandler handler,
         RunOptions opts)
    : ctx_(std::move(ctx)),
      opts_(opts),
      plugins_(std::move(plugins)),
      core_(make_core_plugins()),
      plugin_commands_(std::make_unique<command::Table>()),
      setup_(std::move(setup)),
      handler_(std::move(handler)) {
    // Plugins receive this App while it is still being constructed. It has no window yet, since
    // run() creates that, so add_commands() must not count on one.
    for (auto& p : core_) p->add_commands(*this, *plugin_commands_);
    for (auto& p : plugins_) p->add_commands(*this, *plugin_commands_);
}

App::~App() = default;

util::Expected<std::filesystem::path, std::string> app_data_dir_for(const std::string& identifier) {
    auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
    if (!base) return base;
    return *base / identifier;
}

util::Expected<std::filesystem::path, std::string> App::app_data_dir() const { return app_data_dir_for(ctx_.identifier); }
util::Expected<std::filesystem::path, std::string> App::app_config_dir() const {
    auto base = xdg_dir("XDG_CONFIG_HOME", ".config");
    if (!base) return base;
    return *base / ctx_.identifier;
}
util::Expected<std::filesystem::path, std::string> App::app_cache_dir() const {
    auto base = xdg_dir("XDG_CACHE_HOME", ".cache");
    if (!base) return base;
    return *base / ctx_.identifier;
}
util::Expected<std::filesystem::path, std::string> App::app_log_dir() const {
    auto data = app_data_dir();
    if (!data) return data;
    return *data / "logs";
}

// Normalising makes different spellings of a path, such as "a/./b" and "a/b", reach stores_ as
// one. It works on the text alone, so symbolic links are not resolved. A relative path is placed
// under the data folder.
util::Expected<std::shared_ptr<Store>, std::string> App::store(const std::filesystem::path& path) {
    if (path.is_absolute()) return stores_.open(path.lexically_normal());
    auto dir = app_data_dir();
    if (!dir) return util::unexpected(dir.error());
    return stores_.open((*dir / path).lexically_normal());
}

util::Expected<std::shared_ptr<command::KeyValueStore>, std::string> App::open_store(const std::filesystem::path& path) {
    auto s = store(path);
    if (!s) return util::unexpected(s.error());
    return std::shared_ptr<command::KeyValueStore>(*s);
}

// The caller gets its own shared reference, so the state outlives the lock. The type is erased, so
// the pointer must be cast back to the type that was asked for; null means none is registered.
std::shared_ptr<void> App::find_state(std::type_index type) const {
    std::lock_guard lock(state_mu_);
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
}

void App::post_main(std::function<void()> fn) { framework::post_main(std::move(fn)); }

void App::open_url(const std::string& url, std::function<void(std::optional<std::string>)> done) {
    post_main([url, done = std::move(done)]() mutable { open_in_browser(url, std::move(done)); });
}

void App::choose_folder(std::string title, std::function<void(std::optional<std::filesystem::path>)> done) {
    framework::post_main([title = std::move(title), done = std::move(done)]() mutable {
        choose_folder_on_main(std::move(title), std::move(done));
    });
}

// The lock is held while the plugin registers, so its add_commands() must not call add_plugin(),
// has_plugin() or plugin_names(), which take the same one.
void App::add_plugin(std::unique_ptr<Plugin> plugin) {
    std::lock_guard lock(plugin_mu_);
    plugin->add_commands(*this, *plugin_commands_);
    plugins_.push_back(std::move(plugin));
}

// Looks only at plugins that were handed in or added later. Core plugins are kept in core_, so
// neither this nor plugin_names() reports them.
bool App::has_plugin(const std::string& name) const {
    std::lock_guard lock(plugin_mu_);
    for (const auto& p : plugins_)
        if (p->name() == name) return true;
    return false;
}

std::vector<std::string> App::plugin_names() const {
    std::lock_guard lock(plugin_mu_);
    std::vector<std::string> out;
    for (const auto& p : plugins_) out.push_back(p->name());
    return out;
}

std::uint32_t App::add_listener(const std::string& event) {
    std::lock_guard lock(listen_mu_);
    auto id = next_listener_++;
    listeners_[event].insert(id);
    return id;
}

void App::remove_listener(const std::string& event, std::uint32_t id) {
    std::lock_guard lock(listen_mu_);
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    it->second.erase(id);
    // The key has to go with its last id, because has_listener() tests only for the key. An empty
    // set left behind would keep emit() queueing events for nobody.
    if (it->second.empty()) listeners_.erase(it);
}

bool App::has_listener(const std::string& event) const {
    std::lock_guard lock(listen_mu_);
    return listeners_.count(event) > 0;
}

void App::emit(const std::string& event, std::string payload_json) {
    // Without a listener the event is dropped, not kept for one that registers later.
    if (!has_listener(event)) return;
    bool first = false;
    {
        std::lock_guard lock(events_mu_);
        first = events_.add(event, payload_json);
    }
    // One hop to the window's thread per batch, not per event.
    if (first) post_main([this] {
        // With no window the batch is taken and thrown away. Left in the queue, it would keep
        // later events from counting as the first of a batch, and no new hop would be posted.
        if (window_)
            window_->events_waiting();
        else
            take_events();
    });
}

// An empty string means nothing was queued. The size bound can leave events behind, and
// events_left() tells whether another call is needed.
std::string App::take_events(std::size_t max_bytes) {
    std::lock_guard lock(events_mu_);
    return events_.empty() ? std::string() : events_.take_json(max_bytes);
}

bool App::events_left() {
    std::lock_guard lock(events_mu_);
    return !events_.empty();
}

// A plugin command is checked for its form, then its grant, then its existence, so a command
// without a grant gets "not allowed" whether or not the table has it.
void App::route(Call call) {
    const std::string& name = call.name;
    if (name.rfind("plugin:", 0) == 0) {
        if (name.find('|') == std::string::npos) {
            call.reply->err_text("Command " + name + " not found");
            return;
        }
        if (!is_granted(name, "main", true)) {
            call.reply->err_text(name + " not allowed. Command not granted to the application's page");
            return;
        }
        const command::Entry* entry = nullptr;
        {
            // Only the lookup is locked, so a running command does not hold up add_plugin(). The
            // entry is used after the lock is released, so the table must keep its address valid
            // when commands are added.
            std::lock_guard lock(plugin_mu_);
            entry = plugin_commands_->find(name);
        }
        if (!entry) {
            call.reply->err_text(name + " is not supported on this platform");
            return;
        }
        command::dispatch(*entry, *this, std::move(call.args), call.bytes_payload, std::move(call.reply));
        return;
    }
    // Both are copied before the call is moved from: `name` refers into it, and the reply is still
    // needed if the handler declines.
    auto reply = call.reply;
    std::string sent_name = name;
    if (!handler_ || !handler_(*this, std::move(call))) reply->err_text("Command " + sent_name + " not found");
}

void App::run() {
    window_ = std::make_unique<WebWindow>(*this);
    window_->show();
    // The hook runs once the window exists but before the main loop starts. If it fails, fatal()
    // ends the process without any of the shutdown steps below.
    if (setup_) {
        if (auto r = setup_(*this); !r)
            fatal("Failed to setup app: error encountered during setup hook: " + r.error());
    }
    // SIGTERM ends the application as closing its window does.
    g_unix_signal_add(SIGTERM, +[](gpointer) -> gboolean {
        // GLib calls this from the main loop and not from inside the signal handler, so using GTK
        // here is allowed.
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, nullptr);
    // Blocks until gtk_main_quit(). Three of the steps that follow may each wait up to 2 s, so
    // quitting can take about 6 s on top of the flush.
    gtk_main();
    // A value set just before the window closed is still on its way to the disk.
    stores_.flush();
    // The application's own tasks are asked to stop and get a bounded while to end.
    runtime::end_background_tasks(std::chrono::seconds(2));
    // What was started for the application (MCP servers, the agent adapter, clones)
    // ends with it, descendants included.
    process::end_live_groups(std::chrono::seconds(2));
    // Nothing is left for the runtime to do: its threads end, and then so does the
    // process, by returning. A thread still held in a library call after the bound
    // would run on into the process's teardown, so the process exits as it stands.
    constexpr auto kJoinLimit = std::chrono::seconds(2);
    if (!runtime::Runtime::instance().stop(kJoinLimit)) {
        vlog::warn("vorel_framework", "the runtime's threads did not end within {} s; exiting without them",
                   kJoinLimit.count());
        // std::exit does not unwind the stack, so objects owned by run()'s callers are not
        // destroyed under a thread that is still running.
        std::exit(0);
    }
}

Builder& Builder::plugin(std::unique_ptr<Plugin> p) {
    plugins_.push_back(std::move(p));
    return *this;
}
Builder& Builder::setup(SetupFn fn) {
    setup_ = std::move(fn);
    return *this;
}
Builder& Builder::invoke_handler(InvokeHandler fn) {
    handler_ = std::move(fn);
    return *this;
}

util::Expected<std::unique_ptr<App>, std::string> Builder::build(Context ctx, RunOptions opts, int& argc,
                                                                 char**& argv) {
    // Marks the calling thread as the main one, so build() belongs on the thread that will call
    // run().
    mark_main_thread();
    // gtk_init_check() reports a missing display where gtk_init() would end the process. It may
    // also remove GTK's own options from argc and argv, which is why they come in by reference.
    if (!gtk_init_check(&argc, &argv)) return util::unexpected(std::string("failed to initialise GTK: cannot open display"));
    // The plugins and hooks are moved out, so a builder is good for one App. A failed GTK start
    // returns earlier and leaves them in place.
    return std::make_unique<App>(std::move(ctx), std::move(plugins_), std::move(setup_), std::move(handler_), opts);
}

}  // namespace framework
