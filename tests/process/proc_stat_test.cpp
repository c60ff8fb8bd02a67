/*
 * Reads a live child's stat entry and then parses hand-made texts, checking that odd program names
 * do not shift the fields and that broken lines give no result.
 */
#include "process/proc_stat.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "process/spawn.h"
#include "support/temp_dir.h"

// Any process chooses its own name, one that reads like the fields that follow it
// included; the fields are still the real ones.
TEST(ProcStat, ANameThatMimicsTheFieldsIsPassedOver) {
    testsupport::ScopedTempDir dir("vorel-proc-stat");
    // At 13 characters the name fits the kernel's 15. Stopping at its first ")" would read state Z
    // and parent 1.
    const auto program = dir.path() / "x) Z 1 1 1 (y";
    std::filesystem::copy_file("/bin/sleep", program);
    auto child = process::spawn({.program = program.string(), .args = {"100"}, .out = process::Stdio::Null,
                                 .err = process::Stdio::Null});
    ASSERT_TRUE(child) << child.error();
    // Must come before the kill and the wait, because a reaped child has no /proc entry left.
    auto stat = process::read_proc_stat(child->pid);
    ::kill(child->pid, SIGKILL);
    ::waitpid(child->pid, nullptr, 0);
    ASSERT_TRUE(stat);
    EXPECT_TRUE(stat->running());
    EXPECT_EQ(stat->ppid, ::getpid());
    EXPECT_EQ(stat->pgrp, child->pid);
    EXPECT_EQ(stat->session, child->pid);
    EXPECT_GT(stat->start_time, 0u);
}

TEST(ProcStat, TextsThatAreNotAStatLine) {
    // The closing 77 is field 22, the start time, counting the pid and the name as fields 1 and 2.
    const std::string fields = " S 1 2 3 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 77";
    auto long_name = process::parse_proc_stat("9 (" + std::string(1 << 20, '(') + ")" + fields);
    ASSERT_TRUE(long_name);
    EXPECT_EQ(long_name->start_time, 77u);
    for (const std::string& text : {std::string(), std::string("9 (sleep"), "9 (sleep)" + fields.substr(0, 12),
                                    std::string(1 << 20, ' ') + ")", std::string("9 (sleep) S x 2 3")})
        EXPECT_FALSE(process::parse_proc_stat(text)) << text.substr(0, 40);
}
