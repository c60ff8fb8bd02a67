// The hosted-repository commands through the real dispatcher of a windowless
// application, against the service fake and `git http-backend` on the Dev origin
// (127.0.0.1:3000, started by tests/servers/with-servers.sh). `git` checks results.
#pragma once

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "log/log.h"
#include "support/fake_control.h"
#include "workspace/test_support.h"

namespace hostedtest {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives each test a fresh application, a reset fake with one signed-in account, and helpers that
// run commands and look at what reached the server. Commands go in through call and its wrappers,
// while control steers the fake over HTTP. The effects are read back from the fake's journal, the
// request log on disk, the bare repositories and the collected log text. The request log is read
// from a remembered position, so a test must call git_requests before the step it wants to look at
// alone.
inline constexpr const char* kDev = "http://127.0.0.1:3000";

class Hosted : public ::testing::Test {
protected:
    // The order counts: Git is isolated before the application exists, the fake is reset before
    // the account is seeded, and the token is asked for once its account is there.
    void SetUp() override {
        const char* s = std::getenv("VOREL_TEST_SERVER_STATE");
        // The skip returns from SetUp, so app stays null; TearDown must therefore not rely on it.
        if (!s) GTEST_SKIP() << "run through tests/servers/with-servers.sh";
        server = s;
        testsupport::isolate_git();
        app = std::make_unique<test::AppFixture>();
        control("reset");
        control("hosted-reset");
        control("seed", {{"email", email}});
        token = control("token", {{"email", email}})["token"];
        vlog::set_observer([this](vlog::Level, std::string_view target, std::string_view msg) {
            std::lock_guard l(log_mu);
            logs += std::string(target) + " " + std::string(msg) + "\n";
        });
        ASSERT_EQ(call("workspace_set_profile", {{"key", "local"}}), json({{"ok", nullptr}}));
        // Lines already in the log count as seen, so the first git_requests starts from here.
        journal_seen = count_lines(server / "journal.jsonl");
    }
    // The observer holds this, and log_mu and logs are destroyed before app because they are
    // declared after it. Clearing it here keeps late log lines away from them.
    void TearDown() override { vlog::set_observer({}); }

    json call(const std::string& name, json args = json::object()) { return app->call(name, std::move(args)); }

    // Posts to the fake's control route /__fake/<what>.
    json control(const std::string& what, const json& body = json::object()) {
        return testsupport::fake_control(std::string(kDev) + "/__fake/" + what, body);
    }
    // Product-service requests the fake saw, as "METHOD path".
    std::vector<std::string> service_calls() {
        std::vector<std::string> out;
        for (auto& e : control("journal")) out.push_back(e["method"].get<std::string>() + " " + e["path"].get<std::string>());
        return out;
    }
    // Git requests (paths holding ".git") since the last call, with their Authorization headers.
    struct GitRequest {
        std::string origin, url;
        std::vector<std::string> authorization;
    };
    std::vector<GitRequest> git_requests() {
        std::ifstream in(server / "journal.jsonl");
        std::vector<GitRequest> out;
        std::string line;
        size_t n = 0;
        while (std::getline(in, line)) {
            if (n++ < journal_seen) continue;
            auto j = json::parse(line);
            std::string url = j["url"];
            if (url.find(".git") == std::string::npos) continue;
            out.push_back({j["origin"], url, j["authorization"].get<std::vector<std::string>>()});
        }
        journal_seen = n;
        return out;
    }
    static size_t count_lines(const fs::path& p) {
        std::ifstream in(p);
        size_t n = 0;
        for (std::string l; std::getline(in, l);) ++n;
        return n;
    }

    // A project made by workspace_create and opened; answers its folder and entry id.
    std::pair<std::string, std::string> open_project(const std::string& name) {
        // Uses EXPECT and not ASSERT, because a fatal assertion can only return from a void
        // function.
        auto made = call("workspace_create", {{"name", name}, {"template", "NodeJs"}});
        EXPECT_TRUE(made.contains("ok")) << made;
        std::string id = made["ok"]["repo"]["id"];
        EXPECT_TRUE(call("workspace_open", {{"id", id}}).contains("ok"));
        return {made["ok"]["path"], id};
    }
    // An empty access stands for the test's valid token, so this helper cannot send an empty one;
    // sync works the same way.
    json publish(const std::string& path, const std::string& name, bool is_private = false,
                 const std::string& access = "") {
        return call("publish_repo", {{"env", "Dev"}, {"name", name}, {"repoPath", path}, {"isPrivate", is_private},
                                     {"accessToken", access.empty() ? token : access}});
    }
    json sync(const std::string& command, const std::string& path, const std::string& access = "") {
        return call(command, {{"env", "Dev"}, {"repoPath", path}, {"accessToken", access.empty() ? token : access}});
    }
    fs::path bare(const std::string& full_name) { return server / "git" / (full_name + ".git"); }
    std::string bare_git(const std::string& full_name, const std::string& args) {
        return testsupport::git(bare(full_name), args);
    }
    // A commit made on the server's side: cloned from the bare folder, committed, pushed.
    void server_commit(const std::string& full_name, const std::string& file, const std::string& message) {
        // The counter gives each call its own clone folder, so a test can commit on the server
        // more than once.
        fs::path work = scratch / ("server-" + std::to_string(++server_clones));
        testsupport::git(scratch.path(), "clone -q '" + bare(full_name).string() + "' '" + work.string() + "'");
        testsupport::write_text(work / file, message + "\n");
        testsupport::git(work, "add -A");
        // The message sits in single quotes on the command line, so it must not contain one.
        testsupport::git(work, "commit -q -m '" + message + "'");
        // Pushes to main whatever the clone's own branch is called.
        testsupport::git(work, "push -q origin HEAD:main");
    }
    std::string all_logs() {
        // The observer may append from another thread, so the text is copied under the same lock.
        std::lock_guard l(log_mu);
        return logs;
    }

    const std::string email = "kim@example.com";
    fs::path server;
    std::unique_ptr<test::AppFixture> app;
    std::string token;
    testsupport::TempDir scratch;
    size_t journal_seen = 0;
    int server_clones = 0;
    std::mutex log_mu;
    std::string logs;
};

inline json git_error(const std::string& text) { return json({{"err", {{"GitError", text}}}}); }

}  // namespace hostedtest
