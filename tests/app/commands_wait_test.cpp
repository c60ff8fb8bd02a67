// Tasks that wait hold no thread: with 200 of them parked, the synchronous commands
// and the other tasks still answer at once.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "app/app_commands.h"
#include "app_fixture.h"
#include "command/dispatch.h"
#include "command/table.h"

namespace {

using nlohmann::json;

struct Parked {
    std::mutex mu;
    std::vector<std::function<void(bool)>> waiting;
    std::size_t count() {
        std::lock_guard lock(mu);
        return waiting.size();
    }
};

TEST(Waiting, TwoHundredWaitingTasksDoNotHoldUpOtherCommands) {
    static Parked parked;
    // The application's commands plus a test-only one that waits until released.
    static const command::Table table = [] {
        command::Table t = app::command_table();
        t.task("test_wait", {}, [](command::Services&) -> command::Task<bool> {
            auto park = [](std::function<void(bool)> done) {
                std::lock_guard lock(parked.mu);
                parked.waiting.push_back(std::move(done));
            };
            co_return co_await command::completion<bool>(park);
        });
        return t;
    }();
    test::AppFixture f(true, nullptr, [](framework::App& app, framework::Call call) {
        const command::Entry* e = table.find(call.name);
        if (!e) return false;
        command::dispatch(*e, app, std::move(call.args), call.bytes_payload, std::move(call.reply));
        return true;
    });
    ASSERT_EQ(f.call("workspace_set_profile", json{{"key", "local"}}), json({{"ok", nullptr}}));

    std::vector<std::future<std::string>> waits;
    for (int i = 0; i < 200; ++i)
        waits.push_back(std::async(std::launch::async, [&] { return f.call_text("test_wait"); }));
    for (int i = 0; i < 1000 && parked.count() < 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(parked.count(), 200u);

    // The other commands answer while every parked task still waits: were a waiting
    // task to hold a thread, no answer would come before the release below.
    EXPECT_EQ(f.call("workspace_list"), json({{"ok", json::array()}}));
    EXPECT_EQ(f.call("write_file", json{{"filePath", "/tmp/x"}, {"content", "y"}}), json({{"err", {{"OutsideWorkspace", "/tmp/x"}}}}));
    EXPECT_EQ(f.call("get_file_content", json{{"filePath", "/tmp/x"}}), json({{"err", "UnsupportedFileType"}}));
    for (auto& w : waits) EXPECT_EQ(w.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    {
        std::lock_guard lock(parked.mu);
        for (auto& done : parked.waiting) done(true);
    }
    for (auto& w : waits) EXPECT_EQ(w.get(), R"({"ok":true})");
}

}  // namespace
