// "Reveal in folder" on a session bus that accepts the connection but never answers:
// the window's thread keeps running and the command still answers (with the folder
// fallback) instead of hanging on the bus.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

#include "app_fixture.h"

namespace {

TEST(Reveal, StalledSessionBusBlocksNeitherTheWindowThreadNorTheAnswer) {
    test::TempHome home;
    // A listening socket nobody accepts from: connecting works, the bus handshake stalls.
    auto socket_path = home.root / "bus";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket_path.string()).c_str(), 1);
    // No desktop handlers: the folder fallback fails rather than starting a file manager.
    std::filesystem::create_directories(home.root / "empty");
    ::setenv("XDG_DATA_DIRS", (home.root / "empty").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.root / "empty").c_str(), 1);

    test::AppFixture f(true, &home);
    using clock = std::chrono::steady_clock;
    const auto started = clock::now();
    struct Tick {
        clock::time_point at{};
    } tick;
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            static_cast<Tick*>(data)->at = clock::now();
            return G_SOURCE_REMOVE;
        },
        &tick);
    auto answer = f.call("plugin:opener|reveal_item_in_dir", nlohmann::json{{"path", home.root.string()}});
    const auto took = clock::now() - started;
    ::close(fd);

    ASSERT_NE(tick.at, clock::time_point{});
    EXPECT_LT(tick.at - started, std::chrono::seconds(1)) << "the window's thread was blocked";
    EXPECT_LT(took, std::chrono::seconds(8));
    ASSERT_TRUE(answer.contains("err")) << answer.dump();
    EXPECT_NE(answer["err"].get<std::string>().find("Failed to reveal the item"), std::string::npos) << answer.dump();
}

}  // namespace
