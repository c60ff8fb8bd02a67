// Large and deep inputs from outside, each generated here and handled in a child
// process under an address-space limit (RLIMIT_AS) and a generous time limit: a
// store nested 70,000 deep, a deep value saved into a store, a store of 300,000
// keys, a 64 MiB registry of numbers, and page messages at the size limit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "app/setting.h"
#include "framework/page_message.h"
#include "framework/store.h"
#include "runtime/runtime.h"
#include "util/json_decode.h"
#include "util/limits.h"
#include "workspace/registry.h"

namespace {

using Json = nlohmann::ordered_json;

std::size_t status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::string(field).size()));
    return 0;
}

struct Outcome {
    bool ok = false;
    double seconds = 0;        // the child's processor time: a loaded machine does not stretch it
    std::size_t work_kib = 0;  // peak resident memory of the work, beyond what the child held before it
};

// Runs `prepare` (makes the input, unbounded), then `work` with the address space
// limited to what the child already maps plus `budget` bytes. The child answers
// through its exit status; its peak memory is reported.
Outcome bounded(std::size_t budget, const std::function<void()>& prepare, const std::function<bool()>& work) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipefd[0]);
        prepare();
        // Peak memory counts from here on ("5" resets the high-water mark).
        std::ofstream("/proc/self/clear_refs") << "5";
        const std::size_t before = status_kib("VmRSS:");
        const std::size_t mapped = status_kib("VmSize:") * 1024;
        rlimit limit{mapped + budget, mapped + budget};
        ::setrlimit(RLIMIT_AS, &limit);
        bool ok = false;
        try {
            ok = work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bounded work failed: %s\n", e.what());
            ok = false;
        }
        std::size_t used = status_kib("VmHWM:") - before;
        (void)!::write(pipefd[1], &used, sizeof used);
        ::_exit(ok ? 0 : 1);
    }
    ::close(pipefd[1]);
    Outcome out;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    (void)!::read(pipefd[0], &out.work_kib, sizeof out.work_kib);
    ::close(pipefd[0]);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    out.seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return out;
}

constexpr std::size_t MiB = std::size_t{1} << 20;

void report(const char* what, const Outcome& o) {
    std::printf("[ measured ] %s: %.2f s of processor time, peak %.1f MiB beyond the input\n", what, o.seconds, o.work_kib / 1024.0);
}

Json nested_arrays(std::size_t depth) {
    Json j = 0;
    for (std::size_t i = 0; i < depth; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(j));
        j = std::move(outer);
    }
    return j;
}

}  // namespace

TEST(BoundedInputs, StoreNested70000DeepStartsEmptyAndSetUpGoesOn) {
    test::TempHome home;
    const std::size_t depth = 70000;
    auto o = bounded(
        64 * MiB,
        [&] {
            std::filesystem::create_directories(home.data_dir());
            std::ofstream(home.data_dir() / ".setting.dat")
                << "{\"setting\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
        },
        [&] {
            auto loaded = framework::load_store_file(home.data_dir() / ".setting.dat");
            return loaded.empty();
        });
    report("store nested 70,000 deep", o);
    EXPECT_TRUE(o.ok);
    EXPECT_LT(o.seconds, 30);
    // The whole start: set-up finds no record and writes a fresh one.
    test::AppFixture f(true, &home);
    auto r = f.call("get_setting");
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    EXPECT_EQ(r["ok"]["haptic_feedback"], true);
}

TEST(BoundedInputs, DeepValuesNeverEnterAStoreAndSavesStayLinear) {
    test::TempHome home;
    std::filesystem::create_directories(home.data_dir());
    Json deep30k, deep100k;
    auto o = bounded(
        64 * MiB,
        [&] {
            deep30k = nested_arrays(30000);
            deep100k = nested_arrays(100000);
            runtime::Runtime::instance();  // its threads start before the address space is bounded
        },
        [&] {
            auto store = std::make_shared<framework::Store>(home.data_dir() / "deep.dat");
            if (store->set_checked("a", deep30k)) return false;
            if (store->set_checked("b", deep100k)) return false;
            store->set("c", deep30k);  // an in-process caller is held to the same rule
            // The deepest value a store takes, with many leaves, saves in a size linear in it.
            Json wide = nested_arrays(framework::Store::kMaxDepth - 1);
            Json* inner = &wide;
            while (inner->is_array()) inner = &inner->front();
            *inner = Json::array();
            for (int i = 0; i < 100000; ++i) inner->push_back(1);
            if (!store->set_checked("d", wide)) return false;
            if (!store->save()) return false;
            return !store->has("a") && !store->has("b") && !store->has("c") &&
                   std::filesystem::file_size(home.data_dir() / "deep.dat") < 300000;
        });
    report("deep values into a store", o);
    EXPECT_TRUE(o.ok);
    EXPECT_LT(o.seconds, 30);
}

TEST(BoundedInputs, StoreOf300000KeysLoadsInLinearTime) {
    test::TempHome home;
    const auto file = home.data_dir() / "many.dat";
    std::size_t bytes = 0;
    auto o = bounded(
        256 * MiB,
        [&] {
            std::filesystem::create_directories(home.data_dir());
            std::string text = "{";
            for (int i = 0; i < 300000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
            text += "}";
            bytes = text.size();
            std::ofstream(file) << text;
        },
        [&] { return framework::load_store_file(file).size() == 300000; });
    report("store of 300,000 keys", o);
    EXPECT_TRUE(o.ok);
    EXPECT_LT(o.seconds, 20);
}

TEST(BoundedInputs, RegistryOf64MiBOfNumbers) {
    std::string text;
    // The decoder's own limit: at most 4x the input beside the input itself.
    auto o = bounded(
        4 * 64 * MiB,
        [&] {
            text = "{\"repos\":[";
            text.reserve(64 * MiB);
            while (text.size() + 5 <= 64 * MiB) text += "0,";
            text += "0]}";
        },
        [&] {
            auto r = workspace::decode_registry(text);
            return !r && r.error().find("invalid type: integer `0`") == 0;
        });
    report("64 MiB registry decoded", o);
    EXPECT_TRUE(o.ok);
    EXPECT_LT(o.seconds, 60);

    // Read from disk, the file is refused by its size before a byte is read.
    test::TempHome home;
    const auto profile = home.root / "profile";
    auto read = bounded(
        16 * MiB,
        [&] {
            std::filesystem::create_directories(profile);
            std::ofstream(profile / "workspace.json") << text;
            text.clear();
            text.shrink_to_fit();
        },
        [&] { return workspace::load_registry(profile).repos.empty(); });
    report("64 MiB registry loaded", read);
    EXPECT_TRUE(read.ok);
}

TEST(BoundedInputs, PageMessagesAtTheLimit) {
    // The largest message the page sends: a 10 MiB file as base64 inside write_file-like
    // arguments, grown to the limit.
    std::string file_message, numbers;
    // Bound: six times the message (the lexer's growing token buffer, the value, the text).
    auto big = bounded(
        6 * 16 * MiB,
        [&] {
            const std::size_t envelope = 64;
            file_message = "{\"cmd\":\"x\",\"args\":{\"data\":\"" +
                           std::string(util::limits::kPageMessageMaxBytes - envelope, 'A') + "\"}}";
        },
        [&] {
            auto m = framework::parse_page_message(file_message);
            return m && m->args->at("data").get_ref<const std::string&>().size() > 16 * MiB - 100;
        });
    report("page message of 16 MiB (one string)", big);
    EXPECT_TRUE(big.ok);

    auto many = bounded(
        6 * 16 * MiB,
        [&] {
            numbers = "{\"cmd\":\"x\",\"args\":[";
            while (numbers.size() + 5 <= util::limits::kPageMessageMaxBytes) numbers += "0,";
            numbers += "0]}";
        },
        [&] {
            auto m = framework::parse_page_message(numbers);
            return !m && m.error() == "malformed command message: too many values";
        });
    report("page message of 16 MiB (numbers)", many);
    EXPECT_TRUE(many.ok);
    EXPECT_LT(many.seconds, 30);

    std::string over(util::limits::kPageMessageMaxBytes + 1, ' ');
    EXPECT_EQ(framework::parse_page_message(over).error(), "command message too large");
}
