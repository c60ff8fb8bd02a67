/*
 * Registers small commands in a command::Table, calls them with bare services and compares the
 * JSON envelope that comes back, {"ok":...} or {"err":...}. The bodies differ in mode, in return
 * type and in how they fail, so the tests fix how an answer, an error or an exception is encoded
 * for each shape. Most calls go through the call helper; call_with_text_sender goes to dispatch
 * directly, to see whether a text was offered unencoded. The last test parks many coroutines at
 * once to show that waiting ones leave the executors free.
 */
#include "command/table.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "command/dispatch.h"
#include "support/bare_services.h"
#include "sys/sealed_bytes.h"

namespace {

using nlohmann::ordered_json;

using command_test::BareServices;
using command_test::call;

// A service error record, as the account commands fail.
struct ServiceError {
    int code;
    std::string message;
};
// Sits in the same namespace as ServiceError, so argument-dependent lookup can find it from
// template code elsewhere. The message goes through util::json_string for quoting, while the code
// is written as a bare number.
std::string to_json(const ServiceError& e) {
    return R"({"error_code":)" + std::to_string(e.code) + R"(,"message":)" + util::json_string(e.message) + "}";
}

struct PathArgs {
    std::string path;
};

TEST(Table, ThrowingBodiesAnswerInTheirFamily) {
    command::Table t;
    // One body serves two registrations, so the difference between their answers can only come
    // from throws_as.
    auto boom = [](command::Services&) -> util::Expected<std::string, command::CommandError> {
        throw std::runtime_error("disk on fire");
    };
    t.task("ce_default", {}, boom);
    // With throws_as the given function gets just the exception's text: "disk on fire" arrives
    // without the "The command ... failed:" prefix that the default adds.
    t.task("ce_git", {}, boom).throws_as(command::CommandError::git);
    t.sync("text", {}, [](command::Services&) -> util::Expected<std::string, std::string> { throw std::runtime_error("x"); });
    t.sync("fixed_text", {}, [](command::Services&) -> util::Expected<std::string, std::string> {
         throw std::runtime_error("x");
     }).throws_as([](const std::string&) { return std::string("UnsupportedFileType"); });
    // A ServiceError made from an exception has no code of its own, and the expected answer
    // carries error_code 0.
    t.task("service", {}, [](command::Services&) -> util::Expected<int, ServiceError> { throw std::runtime_error("lost"); });
    // The throw comes after a suspension, so the exception leaves a resumed coroutine and not the
    // call that started it. It must still end up in the same envelope as a direct throw.
    t.task("waiting", {}, [](command::Services&) -> command::Task<util::Expected<bool, command::CommandError>> {
        // A named local lives in the coroutine frame, so the callable still exists while the
        // coroutine is suspended.
        auto step = [] { return 1; };
        co_await runtime::blocking(step);
        throw std::runtime_error("after the wait");
    });
    BareServices s;
    EXPECT_EQ(call(t, s, "ce_default", {}), R"({"err":{"Workspace":"The command ce_default failed: disk on fire"}})");
    EXPECT_EQ(call(t, s, "ce_git", {}), R"({"err":{"GitError":"disk on fire"}})");
    EXPECT_EQ(call(t, s, "text", {}), R"({"err":"The command text failed: x"})");
    EXPECT_EQ(call(t, s, "fixed_text", {}), R"({"err":"UnsupportedFileType"})");
    EXPECT_EQ(call(t, s, "service", {}), R"({"err":{"error_code":0,"message":"The command service failed: lost"}})");
    EXPECT_EQ(call(t, s, "waiting", {}), R"({"err":{"Workspace":"The command waiting failed: after the wait"}})");
}

// A command registered with not_built has no body, so the family passed in decides the error's
// shape: an object keyed Workspace, a record with code 0, or plain text.
TEST(Table, StandInsAnswerInTheirFamilyAfterCheckingArguments) {
    command::Table t;
    using F = command::Family;
    t.not_built("a", command::Mode::Task, F::CommandError, {}, {command::checked<std::string>("path")});
    t.not_built("b", command::Mode::Task, F::ErrorResponse, {});
    t.not_built("c", command::Mode::Sync, F::Text, {});
    BareServices s;
    EXPECT_EQ(call(t, s, "a", {{"path", 1}}),
              R"({"err":"invalid args `path` for command `a`: invalid type: integer `1`, expected a string"})");
    EXPECT_EQ(call(t, s, "a", {{"path", "p"}}),
              R"({"err":{"Workspace":"The command a is not available in this build of Vorel yet."}})");
    EXPECT_EQ(call(t, s, "b", {}),
              R"({"err":{"error_code":0,"message":"The command b is not available in this build of Vorel yet."}})");
    EXPECT_EQ(call(t, s, "c", {}), R"({"err":"The command c is not available in this build of Vorel yet."})");
}

TEST(Table, AnswersEncodeByType) {
    command::Table t;
    t.inline_("flag", {}, [](command::Services&) { return true; });
    // Success without a value encodes as null, the same as the empty optional below, so a caller
    // can't tell the two apart.
    t.sync("none", {}, [](command::Services&) { return util::Expected<void, command::CommandError>(); });
    t.task("text", {}, {command::arg("path", &PathArgs::path)}, [](command::Services&, PathArgs a) { return a.path; });
    t.task("maybe", {}, [](command::Services&) { return std::optional<std::string>(); });
    t.task("failing", {}, [](command::Services&) -> util::Expected<int, ServiceError> {
        return util::unexpected(ServiceError{100, "Unauthorized access."});
    });
    BareServices s;
    EXPECT_EQ(call(t, s, "flag", {}), R"({"ok":true})");
    EXPECT_EQ(call(t, s, "none", {}), R"({"ok":null})");
    EXPECT_EQ(call(t, s, "text", {{"path", "a\"b"}}), R"({"ok":"a\"b"})");
    EXPECT_EQ(call(t, s, "maybe", {}), R"({"ok":null})");
    EXPECT_EQ(call(t, s, "failing", {}), R"({"err":{"error_code":100,"message":"Unauthorized access."}})");
}

// What a reply with a text sender sees of one call: the text it was offered (if any)
// and the envelope the page would get otherwise.
struct Delivered {
    std::optional<std::string> text;
    std::optional<std::string> envelope;
};
// Runs one command with a reply that has both an envelope callback and a text sender, and reports
// which of them was used. With take false the sender declines, and the envelope should follow. The
// name must be registered, since the result of find is dereferenced unchecked.
Delivered call_with_text_sender(const command::Table& t, command::Services& s, const std::string& name,
                                ordered_json args, bool take) {
    // Shared with both callbacks, so the promise outlives this function if an answer comes after
    // the wait has given up.
    auto done = std::make_shared<std::promise<Delivered>>();
    auto answer = done->get_future();
    auto reply = std::make_shared<command::Reply>(
        [done](std::string env) { done->set_value({std::nullopt, std::move(env)}); },
        [done, take](command::TextAnswer& answer) {
            // Declining must leave the promise unset: the envelope callback sets it next, and
            // setting it twice would throw.
            if (!take) return false;
            // Sealed bytes count only if they can be read and the text field is empty. Otherwise
            // both fields stay empty, which fails the caller's comparison.
            if (!answer.sealed) done->set_value({std::move(answer.text), std::nullopt});
            else if (auto text = sys::read_sealed(*answer.sealed); text && answer.text.empty()) done->set_value({*text, std::nullopt});
            else done->set_value({});
            return true;
        });
    command::dispatch(*t.find(name), s, std::make_shared<const ordered_json>(std::move(args)), false, reply);
    // Drops this function's own reference before waiting, so the reply lives on only through
    // references held elsewhere.
    reply.reset();
    // A lost answer gives an empty Delivered after ten seconds, so the test fails instead of
    // hanging.
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {};
    return answer.get();
}

// A text answer is offered unencoded to a text sender, whatever the body's mode and
// whether its bytes are in a memfd; if the sender leaves it, the envelope is the one a
// reply without a text sender gets. Failures and other answers never reach the text sender.
TEST(Table, TextAnswersCanTravelUnencoded) {
    command::Table t;
    // The length is explicit because the literal holds a NUL, where a plain conversion would stop.
    // The 24 bytes mix quotes, a backslash, a newline and multi-byte characters, and the 70000
    // added ones bring the text to 70024.
    const std::string text = std::string("line \"one\"\\\n\xC3\xA9 \xF0\x9F\xA6\x80\0tail", 24) + std::string(70000, 'x');
    t.inline_("plain", {}, [&](command::Services&) { return text; });
    t.sync("expected", {}, [&](command::Services&) -> util::Expected<std::string, command::CommandError> { return text; });
    t.task("waiting", {}, [&](command::Services&) -> command::Task<util::Expected<std::string, std::string>> {
        auto step = [] { return 1; };
        co_await runtime::blocking(step);
        co_return text;
    });
    t.task("empty", {}, [](command::Services&) { return std::string(); });
    t.sync("sealed", {}, [&](command::Services&) -> util::Expected<command::TextAnswer, std::string> {
        auto bytes = sys::seal_bytes(text);
        if (!bytes) return util::unexpected(std::string("no memfd"));
        return command::TextAnswer{{}, std::make_shared<const sys::SealedBytes>(std::move(*bytes))};
    });
    t.sync("refused", {}, [](command::Services&) -> util::Expected<std::string, std::string> {
        return util::unexpected(std::string("UnsupportedFileType"));
    });
    t.sync("number", {}, [](command::Services&) { return 7; });
    BareServices s;
    for (const char* name : {"plain", "expected", "waiting", "empty", "sealed"}) {
        SCOPED_TRACE(name);
        const std::string want = std::string_view(name) == "empty" ? std::string() : text;
        auto taken = call_with_text_sender(t, s, name, {}, true);
        EXPECT_EQ(taken.text, want);
        EXPECT_FALSE(taken.envelope);
        auto left = call_with_text_sender(t, s, name, {}, false);
        EXPECT_FALSE(left.text);
        // Compared first with the ordinary reply and then with a literal envelope, so a mistake
        // common to both paths shows up too.
        EXPECT_EQ(left.envelope, call(t, s, name, {}));
        EXPECT_EQ(left.envelope, R"({"ok":)" + util::json_string(want) + "}");
    }
    // An error that is itself a string must not pass for a text answer, nor may a number.
    for (const char* name : {"refused", "number"}) {
        SCOPED_TRACE(name);
        auto taken = call_with_text_sender(t, s, name, {}, true);
        EXPECT_FALSE(taken.text);
        EXPECT_EQ(taken.envelope, call(t, s, name, {}));
    }
    EXPECT_EQ(call(t, s, "refused", {}), R"({"err":"UnsupportedFileType"})");
    EXPECT_EQ(call(t, s, "number", {}), R"({"ok":7})");
}

// Waiting tasks suspend instead of holding threads: with 200 of them parked, the
// serial executor and the blocking pool still answer at once.
TEST(Table, WaitingTasksHoldNoThread) {
    command::Table t;
    // Guards parked, which the command bodies fill while this thread reads its size.
    std::mutex mu;
    std::vector<std::function<void(bool)>> parked;
    t.task("park", {}, [&](command::Services&) -> command::Task<bool> {
        auto park = [&](std::function<void(bool)> done) {
            std::lock_guard lock(mu);
            parked.push_back(std::move(done));
        };
        // The awaiting coroutine is resumed by calling the stored callback, and the bool given to
        // it becomes the command's answer.
        co_return co_await command::completion<bool>(park);
    });
    t.sync("quick_sync", {}, [](command::Services&) { return 1; });
    t.task("quick_blocking", {}, [](command::Services&) { return 2; });
    BareServices s;
    std::vector<std::future<std::string>> waits;
    // These threads belong to the callers, each blocked in call. The commands under test run on
    // the table's own executors, which is where a held thread would show.
    for (int i = 0; i < 200; ++i) waits.push_back(std::async(std::launch::async, [&] { return call(t, s, "park", {}); }));
    // Two hundred threads take a while to start on a machine with two busy cores.
    for (int i = 0; i < 3000 && [&] { std::lock_guard lock(mu); return parked.size(); }() < 200; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The quick commands answer while every parked task still waits: were a waiting task
    // to hold a thread, no answer would come before the release below.
    EXPECT_EQ(call(t, s, "quick_sync", {}), R"({"ok":1})");
    EXPECT_EQ(call(t, s, "quick_blocking", {}), R"({"ok":2})");
    // A zero wait only polls. std::launch::async rules out a deferred future, so timeout means
    // that the call is still unanswered.
    for (auto& w : waits) EXPECT_EQ(w.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    {
        std::lock_guard lock(mu);
        // The loop above gives up after 3000 sleeps of 10 ms, about 30 seconds, so the count is
        // checked before the release.
        ASSERT_EQ(parked.size(), 200u);
        // The bodies take mu only while parking, so resuming them under the lock doesn't make them
        // wait for it.
        for (auto& done : parked) done(true);
    }
    for (auto& w : waits) EXPECT_EQ(w.get(), R"({"ok":true})");
}

}  // namespace
