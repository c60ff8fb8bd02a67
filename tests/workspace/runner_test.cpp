/*
 * Checks how marker files in a folder choose a runner, and how runners and deployment methods
 * convert to and from numbers and names. The detection tests build a temporary folder and pass its
 * path to detect_runner; the last test touches no files.
 */
#include <gtest/gtest.h>

#include "workspace/runner.h"
#include "workspace/test_support.h"

using namespace workspace;
using testsupport::TempDir;
using testsupport::write_text;
namespace fs = std::filesystem;

TEST(DetectRunner, FirstMarkerWins) {
    // The first three rows hold two markers, and the expected value shows which one outranks the
    // other: package.json beats Cargo.toml, Gemfile beats Package.swift, Package.swift beats
    // Cargo.toml. The files are empty, so their presence alone decides.
    struct Case {
        std::vector<std::string> files;
        Runner want;
    } cases[] = {
        {{"package.json", "Cargo.toml"}, Runner::NodeJs},
        {{"Gemfile", "Package.swift"}, Runner::Ruby},
        {{"Package.swift", "Cargo.toml"}, Runner::Swift},
        {{"Cargo.toml"}, Runner::Rust},
    };
    for (const auto& c : cases) {
        TempDir t;
        for (const auto& f : c.files) write_text(t / f, "");
        EXPECT_EQ(detect_runner(t.path()).value(), c.want);
    }
    TempDir t;
    fs::create_directory(t / "package.json");  // a folder of that name counts too
    EXPECT_EQ(detect_runner(t.path()).value(), Runner::NodeJs);
}

TEST(DetectRunner, NoMarker) {
    TempDir t;
    for (const auto& p : {t.path(), t / "does-not-exist"}) {
        auto r = detect_runner(p);
        ASSERT_FALSE(r);
        EXPECT_EQ(static_cast<int>(r.error().error_code), 2001);
        EXPECT_EQ(r.error().message, "Unsupported runner.");
    }
    fs::create_symlink(t / "nothing", t / "package.json");  // a dangling link is absent
    EXPECT_FALSE(detect_runner(t.path()));
}

TEST(RunnerNumbers, ReadingAndNames) {
    EXPECT_EQ(static_cast<int>(Runner::Monorepo), 255);
    EXPECT_EQ(runner_from_number(255).value(), Runner::Monorepo);
    // The accepted numbers have a gap: 4 and 255 are valid, 5 is not.
    EXPECT_EQ(runner_from_number(5).error(), "invalid value: 5, expected one of: 0, 1, 2, 3, 4, 255");
    EXPECT_EQ(deployment_method_from_number(2).error(), "invalid value: 2, expected 0 or 1");
    EXPECT_EQ(deployment_method_from_number(1).value(), DeploymentMethod::Rsync);
    EXPECT_EQ(runner_name(Runner::NodeJs), "NodeJs");
    EXPECT_EQ(deployment_method_name(DeploymentMethod::Git), "Git");
}
