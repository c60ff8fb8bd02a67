// The application when the process runs out of descriptors: start-up raises the soft
// limit, and the guarded file and Git commands say the system failed instead of
// calling the path outside the repository or the file unsupported.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "app_fixture.h"
#include "git/setup.h"
#include "support/descriptors_exhausted.h"

using nlohmann::json;

namespace {

std::string too_many(const std::string& path) {
    return "Couldn't resolve " + path + ": Too many open files (os error 24)";
}

}  // namespace

TEST(DescriptorPressure, StartUpRaisesTheSoftLimitToTheHardOne) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max < 512) GTEST_SKIP() << "the hard limit is too low to lower the soft one";
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    { test::AppFixture f; }
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(now.rlim_cur, saved.rlim_max);
}

TEST(DescriptorPressure, GuardedCommandsReportTheSystemsFailure) {
    test::AppFixture f;
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    git::set_config_search_path(f.home().root);
    ASSERT_EQ(f.call("workspace_set_profile", {{"key", "local"}}), json({{"ok", nullptr}}));
    auto made = f.call("workspace_create", {{"name", "demo"}, {"template", "NodeJs"}});
    ASSERT_TRUE(made.contains("ok")) << made;
    const std::string repo = made["ok"]["path"];
    ASSERT_TRUE(f.call("workspace_open", {{"id", made["ok"]["repo"]["id"]}}).contains("ok"));
    const std::string file = repo + "/package.json";
    const std::string saved = f.call("get_file_content", {{"filePath", file}})["ok"];

    {
        testsupport::DescriptorsExhausted pressure;
        ASSERT_TRUE(pressure.ok());
        EXPECT_EQ(f.call("write_file", {{"filePath", file}, {"content", "{}"}}),
                  json({{"err", {{"Workspace", too_many(file)}}}}));
        // A descriptor the application's own background work let go of meanwhile is taken too.
        ASSERT_TRUE(pressure.refill());
        EXPECT_EQ(f.call("get_file_content", {{"filePath", file}}), json({{"err", {{"Workspace", too_many(file)}}}}));
        ASSERT_TRUE(pressure.refill());
        EXPECT_EQ(f.call("git_status", {{"path", repo}}), json({{"err", {{"Workspace", too_many(repo)}}}}));
        // What the text alone refuses stays refused.
        EXPECT_EQ(f.call("write_file", {{"filePath", repo + "/../x"}, {"content", "x"}}),
                  json({{"err", {{"OutsideWorkspace", repo + "/../x"}}}}));
    }
    // Nothing was lost, and the same calls work once descriptors are free again.
    EXPECT_EQ(f.call("get_file_content", {{"filePath", file}}), json({{"ok", saved}}));
    EXPECT_EQ(f.call("write_file", {{"filePath", file}, {"content", saved}}), json({{"ok", "OK"}}));
    EXPECT_EQ(f.call("git_status", {{"path", repo}}), json({{"ok", {{"package.json", "untracked"}}}}));
    EXPECT_EQ(f.call("get_file_content", {{"filePath", repo + "/missing"}}), json({{"err", "UnsupportedFileType"}}));
}
