/*
 * Checks how a compositing policy is chosen from an optional override string and a flag for a
 * render node, then how that node is looked for in a folder. The first test uses plain values
 * only, and the second builds its own folder, so neither depends on the machine's graphics
 * devices.
 */
#include "framework/compositing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace fs = std::filesystem;
using framework::Compositing;

TEST(Compositing, ChoiceFromRenderNodeAndOverride) {
    struct Case {
        const char* value;
        bool node;
        Compositing want;
        bool invalid;
    } cases[] = {
        {nullptr, false, Compositing::Never, false},
        {nullptr, true, Compositing::Default, false},
        {"", false, Compositing::Never, false},
        {"always", false, Compositing::Always, false},
        {"on-demand", false, Compositing::OnDemand, false},
        {"never", true, Compositing::Never, false},
        {"ALWAYS", false, Compositing::Never, true},
        {"yes", true, Compositing::Default, true},
    };
    // An unknown override is flagged and the node decides, so "yes" with a node gives Default and
    // "ALWAYS" without one gives Never.
    for (const auto& c : cases) {
        auto got = framework::choose_compositing(c.value, c.node);
        EXPECT_EQ(got.policy, c.want) << (c.value ? c.value : "(unset)") << " node=" << c.node;
        EXPECT_EQ(got.override_invalid, c.invalid) << (c.value ? c.value : "(unset)");
    }
}

TEST(Compositing, RenderNodeIsFoundOnlyByItsName) {
    auto dir = fs::temp_directory_path() / ("vorel-dri-" + std::to_string(::getpid()));
    // A folder left by an earlier process with the same id would break the first check, which
    // needs the path absent.
    fs::remove_all(dir);
    EXPECT_FALSE(framework::has_render_node(dir));  // no folder at all
    fs::create_directories(dir);
    std::ofstream(dir / "card0");
    EXPECT_FALSE(framework::has_render_node(dir));
    std::ofstream(dir / "renderD128");
    EXPECT_TRUE(framework::has_render_node(dir));
    fs::remove_all(dir);
}
