/*
 * Builds folders holding a tool that is a directory, a plain file and an executable, and checks
 * which one a search over path entries picks.
 */
#include "process/find_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(FindProgram, TakesTheFirstExecutableFileOnAbsoluteEntries) {
    fs::path root = fs::temp_directory_path() / fs::path("vorel-find-" + std::to_string(::getpid()));
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    fs::create_directories(root / "c" / "tool");  // a folder of that name
    std::ofstream(root / "a" / "tool") << "#!/bin/sh\n";  // not executable
    std::ofstream(root / "b" / "tool") << "#!/bin/sh\n";
    ::chmod((root / "b" / "tool").c_str(), 0755);
    // The folder, the empty and relative entries and the non-executable file all come before the
    // match, so each must be passed over.
    std::string dirs = (root / "c").string() + "::relative:" + (root / "a").string() + ":" + (root / "b").string();

    EXPECT_EQ(process::find_program("tool", dirs), (root / "b" / "tool").string());
    EXPECT_EQ(process::find_program("tool", "b:" + (root / "a").string()), std::nullopt);
    // The file root/b/tool exists, but a name with a slash is not searched for.
    EXPECT_EQ(process::find_program("b/tool", root.string()), std::nullopt);
    EXPECT_EQ(process::find_program("", dirs), std::nullopt);
    // The trailing slash must not be doubled in the result.
    EXPECT_EQ(process::find_program("sh", "/usr/bin/:/bin"), "/usr/bin/sh");
    fs::remove_all(root);
}
