// A real application object (without a window) over a temporary data folder, and a
// way to call commands on it and wait for the answer envelope.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "account/account_store.h"
#include "app/setting.h"
#include "app/dispatch.h"
#include "app/generated_context.h"
#include "app/setup.h"
#include "framework/app.h"
#include "framework/core_plugins.h"
#include "support/temp_dir.h"

#include <glib.h>

namespace test {

inline framework::AssetTable& empty_assets() {
    static framework::AssetTable t{};
    return t;
}

struct TempHome {
    std::filesystem::path root;
    TempHome() {
        root = testsupport::make_temp_dir("vorel-app-test");
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("HOME", root.c_str(), 1);
    }
    ~TempHome() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path data_dir() const { return root / "data" / app::kIdentifier; }
};

struct AppFixture {
    std::unique_ptr<TempHome> own_home;
    TempHome* home_ptr;
    std::unique_ptr<framework::App> app;

    TempHome& home() { return *home_ptr; }

    // The plugins the application registers that work without a display's help.
    static std::vector<std::unique_ptr<framework::Plugin>> plugins() {
        std::vector<std::unique_ptr<framework::Plugin>> out;
        out.push_back(framework::make_store_plugin({{app::kSettingStore, true}, {account::kAccountStore, false}}));
        out.push_back(framework::make_log_plugin());
        out.push_back(framework::make_opener_plugin());
        out.push_back(framework::make_os_plugin());
        out.push_back(framework::make_dialog_plugin());
        out.push_back(framework::make_clipboard_plugin());
        return out;
    }

    // With `existing`, the application uses that home (already holding files); with
    // `handler`, calls go there instead of the application's own table.
    explicit AppFixture(bool run_setup = true, TempHome* existing = nullptr,
                        framework::InvokeHandler handler = app::dispatch_command)
        : own_home(existing ? nullptr : std::make_unique<TempHome>()), home_ptr(existing ? existing : own_home.get()) {
        // This thread stands in for the window's: its main context exists from the start,
        // as the toolkit makes it before any command, so no call makes it (and its wake-up
        // pipe) later, perhaps while a test holds every descriptor.
        g_main_context_default();
        ::setenv("XDG_DATA_HOME", (home_ptr->root / "data").c_str(), 1);
        ::setenv("HOME", home_ptr->root.c_str(), 1);
        app = std::make_unique<framework::App>(app::generated_context(empty_assets()), plugins(), nullptr,
                                               std::move(handler), framework::RunOptions{});
        if (run_setup) {
            auto r = app::setup_callback(*app);
            if (!r) throw std::runtime_error(r.error());
        }
    }

    // An autosave already under way when the application goes would write the store
    // after the home is removed, making its folders again: it finishes first, and
    // a save still to come then finds nothing to write.
    ~AppFixture() {
        if (app) app->stores().flush();
    }
    AppFixture(const AppFixture&) = delete;

    // The reply envelope: {"ok": answer} or {"err": error value}.
    nlohmann::json call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        return nlohmann::json::parse(call_text(name, std::move(args)));
    }
    std::string call_text(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        auto done = std::make_shared<std::promise<std::string>>();
        auto fut = done->get_future();
        framework::Call c;
        c.name = name;
        c.args = std::make_shared<const nlohmann::ordered_json>(std::move(args));
        c.reply = std::make_shared<command::Reply>([done](std::string env) { done->set_value(std::move(env)); });
        app->route(std::move(c));
        // Work posted to the window's thread runs here: this thread stands in for it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (fut.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no reply");
        }
        return fut.get();
    }
};

}  // namespace test
