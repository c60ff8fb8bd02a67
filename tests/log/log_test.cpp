/*
 * Checks the log's text formatting, its size limits and its behaviour at process exit. Formatting
 * is tested on returned strings with a fixed time, so those results are exact. The cutting of long
 * records is watched through an observer, which is state of the whole process: a test that
 * installs one holds its results in a local vector and has to clear the observer before that
 * vector goes away. The rotation test reads back a real file in a temporary folder, and the exit
 * test runs in child processes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "log/log.h"
#include "support/temp_dir.h"

namespace {

TEST(Log, LineFormat) {
    // 2026-01-02 03:04:05 UTC
    EXPECT_EQ(vlog::format_line(vlog::Level::Debug, "vorel_lib::setup", "App identifier: x", 1767323045),
              "[2026-01-02][03:04:05][vorel_lib::setup][DEBUG] App identifier: x");
    const std::pair<vlog::Level, const char*> levels[] = {{vlog::Level::Error, "ERROR"}, {vlog::Level::Warn, "WARN"},
                                                          {vlog::Level::Info, "INFO"},   {vlog::Level::Debug, "DEBUG"},
                                                          {vlog::Level::Trace, "TRACE"}};
    // Searches just for the part after the time, such as "[t][WARN] m", so the time of 0 plays no
    // part here.
    for (auto [level, name] : levels)
        EXPECT_NE(vlog::format_line(level, "t", "m", 0).find(std::string("[t][") + name + "] m"), std::string::npos);
    EXPECT_TRUE(vlog::enabled(vlog::Level::Trace));
}

TEST(Log, ControlCharactersCannotStartAnotherRecord) {
    // Controls are recognised as characters, not bytes: c2 9b is U+009B and is escaped, while the
    // 0x80 inside e2 80 a8 (U+2028) is left alone. A backslash already in the text is not doubled.
    // The explicit length 5 is needed because a plain C string would stop at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"a\nb", "a\\nb"},
        {"a\r\nb", "a\\r\\nb"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0x", 5), "nul\\u{0}x"},
        {"esc\x1b[31m", "esc\\u{1b}[31m"},
        {"del\x7f", "del\\u{7f}"},
        {"c1\xc2\x9b", "c1\\u{9b}"},
        {"kept: \xc3\xa9 \xe2\x80\xa8 \\n", "kept: \xc3\xa9 \xe2\x80\xa8 \\n"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(vlog::escape_controls(in), out);

    // A forged record in the message or in a target taken from the page stays on one line.
    const std::string forged = "x\n[2030-01-01][00:00:00][vorel_lib::store::store_token][DEBUG] Access token is stored.";
    auto line = vlog::format_line(vlog::Level::Info, "webview:f@a\nb", forged, 0);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line, "[1970-01-01][00:00:00][webview:f@a\\nb][INFO] x\\n[2030-01-01][00:00:00]"
                    "[vorel_lib::store::store_token][DEBUG] Access token is stored.");
}

TEST(Log, FileRotatesBeyondTheLimitKeepingOneFile) {
    std::filesystem::path dir = testsupport::make_temp_dir("vorel-log");
    vlog::init_file(dir, "Vorel.log");
    // Rotation is exercised only while kMaxLogFileBytes is below what is written here, a little
    // over 100,000 bytes with the prefixes. If the limit is raised, the loop has to grow with it.
    std::string chunk(1000, 'x');
    for (int i = 0; i < 100; ++i) vlog::write(vlog::Level::Info, "test", chunk);
    vlog::write(vlog::Level::Debug, "test", "last record");
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);
    auto size = std::filesystem::file_size(dir / "Vorel.log");
    EXPECT_LE(size, vlog::kMaxLogFileBytes);
    // Nothing is flushed or closed before this read, so the last record must have reached the file
    // by the time its write returned.
    std::ifstream in(dir / "Vorel.log");
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find("[test][DEBUG] last record\n"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(Log, HugeRecordsAreCut) {
    std::vector<std::string> seen;
    vlog::set_observer([&](vlog::Level, std::string_view, std::string_view m) { seen.emplace_back(m); });
    // The first character takes two bytes in UTF-8, which is why two are compared below; the whole
    // text is 20,002 bytes.
    std::string big = "é" + std::string(20000, 'x');
    vlog::write(vlog::Level::Debug, "t", big);
    vlog::set_observer({});
    ASSERT_EQ(seen.size(), 1u);
    // The 40 bytes are room for the closing note that tells how much was cut.
    EXPECT_LE(seen[0].size(), vlog::kMaxRecordBytes + 40);
    EXPECT_EQ(seen[0].substr(0, 2), "é");
    EXPECT_NE(seen[0].find("more bytes)"), std::string::npos);
}

TEST(Log, JoinedRecordsAreTheRecordOfTheWholeText) {
    std::vector<std::string> seen;
    vlog::set_observer([&](vlog::Level, std::string_view, std::string_view m) { seen.emplace_back(m); });
    const std::size_t cap = vlog::kMaxRecordBytes;
    const std::string head = "result: ";
    // Short, exactly the cap, one over, a character across the cut, and a head longer than a record.
    const std::pair<std::string, std::string> cases[] = {
        {head, "[]"},
        {head, std::string(cap - head.size(), 'x')},
        {head, std::string(cap - head.size() + 1, 'x')},
        {head, std::string(cap - head.size() - 1, 'x') + "é" + std::string(100, 'y')},
        {std::string(cap + 5, 'h'), "tail"},
    };
    // With the 8-byte head, the fourth case puts the two-byte character at offsets cap-1 and cap,
    // so a cut at exactly cap would split it. The plain write of h + body serves as the reference.
    for (const auto& [h, body] : cases) {
        seen.clear();
        vlog::write(vlog::Level::Debug, "t", h + body);
        vlog::write_joined(vlog::Level::Debug, "t", h, body);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1], seen[0]) << body.size();
    }
    vlog::set_observer({});
}

// Worker threads outlive the static destructors at exit; a record they write then
// must not crash the process on its way out.
TEST(Log, RecordsWrittenWhileTheProcessExitsDoNotCrashIt) {
    // This style runs the death test in a freshly started copy of the test program, so threads of
    // the parent are not carried into it by a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto exit_while_writing = [] {
        // Exit code 3 makes the expectation of 0 fail if the output cannot be redirected.
        if (!std::freopen("/dev/null", "w", stdout)) std::_Exit(3);
        vlog::write(vlog::Level::Info, "t", "started");
        for (int i = 0; i < 4; ++i)
            std::thread([] {
                for (;;) vlog::write(vlog::Level::Info, "t", "still working");
            }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Unlike _Exit, this runs static destructors while the detached threads are still writing,
        // which is the overlap being tested.
        std::exit(0);
    };
    // The overlap depends on timing, so one clean exit proves little; five give it more chances to
    // show.
    for (int i = 0; i < 5; ++i) EXPECT_EXIT(exit_while_writing(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
