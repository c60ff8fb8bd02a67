// The account commands called through the real dispatcher of a windowless application,
// against the service fake on the Dev origins (127.0.0.1:3000, localhost:8088) and its
// HTTPS listener for the probe and Google. A test `.desktop` handler stands in for the
// browser: it records each address it is given and fetches it with `curl -L`.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_fixture.h"
#include "log/log.h"
#include "service/service_fake.h"
#include "support/temp_dir.h"

namespace test {

class AccountFixture {
public:
    AccountFixture() : fake({"--product", "3000", "--cloud", "8088"}) {
        fake.use_tls_endpoints();
        install_browser();
        vlog::set_observer([this](vlog::Level, std::string_view target, std::string_view msg) {
            std::lock_guard l(log_mu);
            log.push_back(std::string(target) + " " + std::string(msg));
        });
    }
    ~AccountFixture() { vlog::set_observer({}); }

    nlohmann::json call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        return app.call(name, std::move(args));
    }
    std::filesystem::path account_file() { return app.home().data_dir() / ".account.dat"; }
    std::optional<std::string> stored_token() {
        std::ifstream in(account_file());
        if (!in) return std::nullopt;
        auto j = nlohmann::json::parse(in, nullptr, false);
        if (!j.is_object() || !j.contains("access_token")) return std::nullopt;
        return j["access_token"].get<std::string>();
    }
    std::string all_logs() {
        std::lock_guard l(log_mu);
        std::string out;
        for (auto& line : log) out += line + "\n";
        return out;
    }
    // Addresses the test browser was asked to open, waiting up to `ms` for `count`.
    std::vector<std::string> opened(std::size_t count = 1, int ms = 5000) {
        std::vector<std::string> lines;
        for (int waited = 0; waited <= ms; waited += 50) {
            lines.clear();
            std::ifstream in(browser_log);
            for (std::string l; std::getline(in, l);) lines.push_back(l);
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return lines;
    }
    nlohmann::json journal_of(const std::string& origin) {
        nlohmann::json out = nlohmann::json::array();
        for (auto& e : fake.journal())
            if (e["origin"] == origin) out.push_back(e);
        return out;
    }
    // The last request `origin` saw; an empty object, and a failure, when it saw none.
    nlohmann::json last_of(const std::string& origin) {
        auto all = journal_of(origin);
        if (all.empty()) {
            ADD_FAILURE() << "the " << origin << " listener saw no request";
            return nlohmann::json::object();
        }
        return all.back();
    }

    AppFixture app;
    testsupport::ServiceFake fake;
    std::filesystem::path browser_log;
    std::mutex log_mu;
    std::vector<std::string> log;

private:
    // GIO reads the handler tables once per process, so the handler lives in one
    // folder for the whole run; each fixture starts with an empty record.
    void install_browser() {
        static const testsupport::ScopedTempDir folder("vorel-browser");
        static const std::filesystem::path root = [] {
            const std::filesystem::path& r = folder.path();
            auto apps = r / "data" / "applications";
            auto config = r / "config";
            std::filesystem::create_directories(apps);
            std::filesystem::create_directories(config);
            auto script = r / "browser.sh";
            std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> '" << (r / "browser.log").string()
                                  << "'\ncurl -sL --max-time 20 -o /dev/null \"$1\" &\n";
            ::chmod(script.c_str(), 0755);
            std::ofstream(apps / "vorel-test-browser.desktop")
                << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
                << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
            std::ofstream(config / "mimeapps.list")
                << "[Default Applications]\nx-scheme-handler/http=vorel-test-browser.desktop\n"
                   "x-scheme-handler/https=vorel-test-browser.desktop\n";
            ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            ::setenv("XDG_DATA_DIRS", ((r / "data").string() + ":/usr/local/share:/usr/share").c_str(), 1);
            return r;
        }();
        browser_log = root / "browser.log";
        std::ofstream(browser_log, std::ios::trunc);
    }
};

}  // namespace test
