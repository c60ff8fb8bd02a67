/*
 * Drives the editor's file commands against a real temporary repository: listing, reading as text
 * or base64, measuring, writing and deleting. The Editor fixture links and opens that repository,
 * and the commands take the workspace state and judge each path against it. Beside the repository
 * lies a folder named outside, which the tests try to reach directly and through links. Results
 * are checked twice where it matters, in the returned value or error text and in what is left on
 * disk. Several expected texts carry Linux error numbers, so they tie the tests to that system.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "editor/commands.h"
#include "sys/atomic_file.h"
#include "sys/sealed_bytes.h"
#include "editor/folder_listing.h"
#include "workspace/path_guard.h"
#include "workspace/repos.h"
#include "workspace/test_support.h"
#include "util/run_unprivileged.h"

using namespace editor;
using command::CommandError;
using testsupport::read_text;
using testsupport::TempDir;
using testsupport::write_text;
namespace fs = std::filesystem;

namespace {

// The command's answer as one text, wherever its bytes are.
std::optional<std::string> get_file_content(workspace::WorkspaceState& state, std::string_view file_path) {
    auto answer = get_file_text(state, file_path);
    // The reason is dropped here, so a refused path, an unreadable file and invalid text all look
    // the same to the tests.
    if (!answer) return std::nullopt;
    // A null sealed pointer means that the bytes are in text; otherwise text is empty and they
    // must be read back from the memfd.
    if (!answer->sealed) return std::move(answer->text);
    auto text = sys::read_sealed(*answer->sealed);
    if (!text) return std::nullopt;
    return std::move(text).value();
}

// Gives each test an open repository at root with a src folder and a README.md, next to an outside
// folder that the commands must refuse. Tests that need no open workspace build a second state on
// the same data folder.
class Editor : public ::testing::Test {
protected:
    void SetUp() override {
        root = t / "repo";
        fs::create_directories(root / "src");
        fs::create_directories(t / "outside");
        write_text(root / "README.md", "readme");
        // The order matters: the profile comes first, the folder is linked into it, and opening
        // needs the id that linking returns. Without the last step root itself would count as
        // outside.
        ASSERT_TRUE(workspace::set_profile(state, "local"));
        auto view = workspace::link_folder(state, root, std::nullopt).value();
        ASSERT_TRUE(workspace::open_repo(state, view.repo.id));
    }
    std::string p(const fs::path& path) const { return path.string(); }

    // Declared before state, whose initialiser uses it. Members are destroyed in reverse, so the
    // state goes before the folder it was given.
    TempDir t;
    fs::path root;
    workspace::WorkspaceState state{t / "data"};
};

// Throws on malformed JSON, which fails the calling test.
nlohmann::json listing(const std::string& text) { return nlohmann::json::parse(text); }

}  // namespace

TEST_F(Editor, OpenFolderListsOneLevel) {
    fs::create_directories(root / ".git");
    // The link points to a folder yet is expected as "file": the kind describes the entry itself,
    // not what it leads to.
    fs::create_directory_symlink(root / "src", root / "src-link");
    write_text(root / "src" / "deep.txt", "x");
    // This name isn't valid UTF-8 and can't be put into JSON unchanged. It is absent from the
    // expected map below, so the listing leaves it out.
    write_text(root / std::string("bad-\xFF-name"), "x");
    auto text = open_folder(state, p(root)).value();
    auto entries = listing(text);
    std::map<std::string, std::string> kinds;
    for (const auto& e : entries) {
        kinds[e["name"]] = e["kind"];
        EXPECT_EQ(e["path"], p(root) + "/" + e["name"].get<std::string>());
    }
    // Comparing the whole map also proves that deep.txt, one level down, isn't listed and that
    // .git isn't hidden.
    EXPECT_EQ(kinds, (std::map<std::string, std::string>{{".git", "directory"},
                                                         {"README.md", "file"},
                                                         {"src", "directory"},
                                                         {"src-link", "file"}}));
    // Checked on the raw text, since parsing would hide the order of the keys and the lack of
    // spaces.
    EXPECT_NE(text.find("{\"name\":\"README.md\",\"kind\":\"file\",\"path\":\"" + p(root) + "/README.md\"}"),
              std::string::npos);
    // A trailing separator is not doubled.
    EXPECT_NE(open_folder(state, p(root) + "/").value().find("\"path\":\"" + p(root) + "/README.md\""),
              std::string::npos);
    // A folder that doesn't exist and a path that is a file both list as empty. Only a path
    // outside the repository is an error.
    EXPECT_EQ(open_folder(state, p(root / "missing")).value(), "[]");
    EXPECT_EQ(open_folder(state, p(root / "README.md")).value(), "[]");
    EXPECT_EQ(open_folder(state, p(t / "outside")).error(), CommandError::outside_workspace(p(t / "outside")));
}

// The names hold characters that JSON must escape, and one with plain non-ASCII letters. Parsing
// the listing has to give back the exact names on disk.
TEST_F(Editor, OpenFolderEscapesNames) {
    const std::string odd[] = {"quote\"d", "back\\slash", "new\nline", "tab\there", "ctl\x01x", "ünï"};
    for (const auto& name : odd) write_text(root / name, "x");
    auto entries = listing(open_folder(state, p(root)).value());
    std::set<std::string> names;
    for (const auto& e : entries) names.insert(e["name"].get<std::string>());
    for (const auto& name : odd) EXPECT_TRUE(names.count(name)) << name;
}

TEST_F(Editor, GetFileContent) {
    write_text(root / "empty", "");
    // The byte order mark and the CRLF must come back as they are, because an editor that lost
    // them would change the file on its next save.
    write_text(root / "bom.txt", "\xEF\xBB\xBFhi\r\n");
    write_text(root / "bad.bin", "ok\xFF");
    write_text(t / "outside" / "secret", "secret");
    fs::create_symlink(t / "outside" / "secret", root / "out-link");
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // plain open would hang the test.
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
    EXPECT_EQ(get_file_content(state, p(root / "empty")), "");
    EXPECT_EQ(get_file_content(state, p(root / "bom.txt")), "\xEF\xBB\xBFhi\r\n");
    for (const auto& bad : {root / "bad.bin", root / "src", root / "missing", root / "pipe", root / "out-link",
                            t / "outside" / "secret"})
        EXPECT_EQ(get_file_content(state, p(bad)), std::nullopt) << bad;
    // A fresh state with no profile set has no open repository, so even a file that was readable a
    // moment ago is refused.
    workspace::WorkspaceState none(t / "data");
    EXPECT_EQ(get_file_content(none, p(root / "README.md")), std::nullopt);
}

// Files above 64 KiB are read straight into a sealed memfd and checked piece by piece
// (256 KiB pieces): same answers as the whole-text check, wherever a sequence falls.
TEST_F(Editor, LargeFilesGiveTheSameAnswerFromSharedMemory) {
    constexpr std::size_t kKiB = 1024, kPiece = 256 * kKiB;
    // Places middle at offset at and fills up to total bytes. With at = 262142 and a four-byte
    // character, two bytes end the first 262144-byte piece and two begin the second.
    auto around = [](std::size_t at, std::string_view middle, std::size_t total) {
        std::string text(at, 'a');
        text += middle;
        text.resize(total, 'z');
        return text;
    };
    // The invalid rows need state carried between pieces or a check at the end: ED A0 80 encodes a
    // surrogate, which UTF-8 forbids, with one byte before the boundary and two after. F0 9F at
    // the very end is half a character that no later piece completes.
    const struct {
        const char* name;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"exactly 64 KiB", std::string(64 * kKiB, 'x'), true},
        {"one byte more", std::string(64 * kKiB + 1, 'x'), true},
        {"four bytes across a piece", around(kPiece - 2, "\xF0\x9F\xA6\x80", kPiece + 100), true},
        {"two bytes at a piece's end", around(kPiece - 2, "\xC3\xA9", kPiece * 2), true},
        {"NUL and a mark", std::string("\xEF\xBB\xBF\0\0", 5) + std::string(100 * kKiB, ' '), true},
        {"surrogate across a piece", around(kPiece - 1, "\xED\xA0\x80", kPiece + 10), false},
        {"bad last byte", around(kPiece * 4 - 1, "\xFF", kPiece * 4), false},
        {"cut at the end", around(kPiece - 2, "\xF0\x9F", kPiece), false},
        {"lone continuation at a piece", around(kPiece, "\x80", kPiece + 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(root / "case.txt", c.bytes);
        auto answer = get_file_text(state, p(root / "case.txt"));
        ASSERT_EQ(answer.has_value(), c.valid);
        EXPECT_EQ(get_file_content(state, p(root / "case.txt")), c.valid ? std::optional(c.bytes) : std::nullopt);
        if (!answer) continue;
        // The comparison is strict, so a file of exactly 64 KiB still travels as plain text and
        // one byte more moves it to the memfd.
        const bool large = c.bytes.size() > command::kLargeTextBytes;
        ASSERT_EQ(answer->sealed != nullptr, large);
        if (!large) continue;
        EXPECT_TRUE(answer->text.empty());
        EXPECT_EQ(sys::read_sealed(*answer->sealed).value_or(""), c.bytes);
        // With F_SEAL_WRITE set the kernel refuses further writes to the memfd, so the bytes that
        // were checked are the bytes a reader gets.
        EXPECT_EQ(::fcntl(answer->sealed->fd.get(), F_GET_SEALS) & F_SEAL_WRITE, F_SEAL_WRITE);
    }
}

TEST_F(Editor, GetFileContentChecksTheSizeBeforeReading) {
    // Sparse files: NUL bytes are valid UTF-8, and nothing is read beyond the limit.
    auto sparse = [&](const char* name, off_t size) {
        write_text(root / name, "");
        // Truncating upwards sets the size without writing data, so even the 300 MiB file costs
        // almost no disk space.
        ASSERT_EQ(::truncate((root / name).c_str(), size), 0);
    };
    sparse("huge", off_t{300} << 20);
    EXPECT_EQ(get_file_content(state, p(root / "huge")), std::nullopt);

    ::setenv("VOREL_TEXT_FILE_MAX_BYTES", "1000", 1);
    // The variable takes effect although a read has already run in this process, so the bound
    // can't be cached from the first call.
    sparse("exact", 1000);
    sparse("over", 1001);
    // The bound is inclusive: 1000 bytes pass and 1001 don't.
    EXPECT_EQ(get_file_content(state, p(root / "exact")), std::string(1000, '\0'));
    EXPECT_EQ(get_file_content(state, p(root / "over")), std::nullopt);
    // The page learns why: the size beside the bound, both in bytes.
    EXPECT_EQ(to_json(get_file_size(state, p(root / "over")).value()), R"({"size":1001,"limit":1000})");
    ::unsetenv("VOREL_TEXT_FILE_MAX_BYTES");
    // The size is reported even for a file too large to read, since asking for it loads nothing.
    EXPECT_EQ(get_file_size(state, p(root / "huge")).value().size, std::uint64_t{300} << 20);
    EXPECT_EQ(get_file_size(state, p(root / "missing")).error(),
              CommandError::workspace("Couldn't read the file: No such file or directory (os error 2)"));
    EXPECT_EQ(get_file_size(state, p(root)).error(),
              CommandError::workspace("Couldn't read the file: Is a directory (os error 21)"));
    EXPECT_EQ(get_file_size(state, p(t / "x")).error().kind(), CommandError::Kind::OutsideWorkspace);
}

TEST_F(Editor, ReadFileBase64) {
    write_text(root / "empty", "");
    // The explicit length keeps the leading NUL. 00 FF 10 encodes as AP8Q, and the remaining 20 as
    // IA with two padding signs.
    write_text(root / "bytes", std::string("\x00\xFF\x10\x20", 4));
    write_text(root / "exact", std::string(kBase64ReadLimit, 'a'));
    write_text(root / "over", std::string(kBase64ReadLimit + 1, 'a'));
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
    EXPECT_EQ(read_file_base64(state, p(root / "empty")).value(), "");
    EXPECT_EQ(read_file_base64(state, p(root / "bytes")).value(), "AP8QIA==");
    // Base64 turns each started group of three bytes into four characters: 4 bytes give (4 + 2) /
    // 3 * 4 = 8, the length of the answer above.
    EXPECT_EQ(read_file_base64(state, p(root / "exact")).value().size(), (kBase64ReadLimit + 2) / 3 * 4);
    EXPECT_EQ(read_file_base64(state, p(root / "over")).error(),
              CommandError::workspace("The file is larger than 10 MB."));
    auto missing = read_file_base64(state, p(root / "missing"));
    EXPECT_EQ(missing.error(),
              CommandError::workspace("Couldn't read the file: No such file or directory (os error 2)"));
    // Only the prefix is compared, because the error number for a pipe isn't part of what this
    // test fixes.
    EXPECT_EQ(read_file_base64(state, p(root / "pipe")).error().text().rfind("Couldn't read the file: ", 0), 0u);
    EXPECT_EQ(read_file_base64(state, p(t / "x")).error().kind(), CommandError::Kind::OutsideWorkspace);
}

TEST_F(Editor, WriteFileKeepsModeAndRefusesMissingFolders) {
    write_text(root / "run.sh", "old");
    ::chmod((root / "run.sh").c_str(), 0750);
    EXPECT_EQ(write_file(state, p(root / "run.sh"), "#!/bin/sh\n").value(), "OK");
    EXPECT_EQ(read_text(root / "run.sh"), "#!/bin/sh\n");
    struct stat st {};
    ASSERT_EQ(::stat((root / "run.sh").c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. 0750 has to survive even if a
    // save replaces the file with a new one, or scripts would stop being executable.
    EXPECT_EQ(st.st_mode & 07777, 0750u);

    EXPECT_EQ(write_file(state, p(root / "src" / "new.txt"), "new").value(), "OK");
    EXPECT_EQ(read_text(root / "src" / "new.txt"), "new");
    EXPECT_EQ(write_file(state, p(root / "README.md"), "").value(), "OK");
    EXPECT_EQ(fs::file_size(root / "README.md"), 0u);

    // Parent folders aren't created on the way: the save fails, and not even the first of them may
    // appear.
    auto r = write_file(state, p(root / "no" / "dir" / "f.txt"), "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("Couldn't write the file: ", 0), 0u) << r.error().text();
    EXPECT_FALSE(fs::exists(root / "no"));
    // Only the target is left in the folder: no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "src"), fs::directory_iterator()), 1);

    workspace::WorkspaceState none(t / "data");
    // Writing without a workspace gives the no_profile error, while a read in the same situation
    // just has no answer.
    EXPECT_EQ(write_file(none, p(root / "README.md"), "x").error(), CommandError::no_profile());
}

TEST_F(Editor, WriteFileThroughLinks) {
    write_text(root / "real.txt", "real");
    // The target is relative, so it resolves from the link's own folder. A save that renamed over
    // alias.txt would replace the link and leave real.txt stale.
    fs::create_symlink("real.txt", root / "alias.txt");
    EXPECT_EQ(write_file(state, p(root / "alias.txt"), "via alias").value(), "OK");
    EXPECT_TRUE(fs::is_symlink(root / "alias.txt"));  // the link stays a link
    EXPECT_EQ(read_text(root / "real.txt"), "via alias");

    // The target doesn't exist yet, so a check that only looked at existing files would miss it,
    // and a creating open would follow the link and make the file outside.
    fs::create_symlink(t / "outside" / "planted", root / "dangling");
    EXPECT_EQ(write_file(state, p(root / "dangling"), "x").error(),
              CommandError::outside_workspace(p(root / "dangling")));
    EXPECT_FALSE(fs::exists(t / "outside" / "planted"));
}

TEST_F(Editor, WriteFileFailureIsReported) {
    // Declared outside the block so that the result outlives the limit, which ends before the
    // assertions run.
    util::Expected<std::string, CommandError> r;
    {
        // The new text has 12 bytes against a limit of 2, so the write fails partway and not at
        // opening.
        testsupport::FileSizeLimit limit(2);
        r = write_file(state, p(root / "README.md"), "far too long");
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("Couldn't write the file: ", 0), 0u);
    // Error 27 is EFBIG on Linux, file too large.
    EXPECT_NE(r.error().text().find("(os error 27)"), std::string::npos) << r.error().text();
    // A descriptor path would mean nothing to the user, so it mustn't leak into the message.
    EXPECT_EQ(r.error().text().find("/proc/self/fd"), std::string::npos) << r.error().text();
    EXPECT_EQ(read_text(root / "README.md"), "readme");  // the old content is intact
}

TEST_F(Editor, RemoveFile) {
    write_text(root / "gone.txt", "x");
    EXPECT_EQ(remove_file(state, p(root / "gone.txt")).value(), "OK");
    EXPECT_FALSE(fs::exists(root / "gone.txt"));
    EXPECT_EQ(remove_file(state, p(root / "gone.txt")).value(), "OK");  // already gone
    // The repository's own root is refused with the same error as a path outside it, for files and
    // folders alike.
    EXPECT_EQ(remove_file(state, p(root)).error(), CommandError::outside_workspace(p(root)));
    // A folder is not removed through the file command; the failure is an I/O message, not a
    // refusal of the path.
    auto dir = remove_file(state, p(root / "src"));
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().kind(), CommandError::Kind::Workspace);
    EXPECT_EQ(dir.error().text().rfind("Couldn't delete the file: ", 0), 0u);
    EXPECT_TRUE(fs::is_directory(root / "src"));
}

TEST_F(Editor, RemoveFolder) {
    fs::create_directories(root / "tree" / "a" / "b");
    write_text(root / "tree" / "a" / "b" / "f", "x");
    write_text(t / "outside" / "keep", "keep");
    // A recursive delete that followed this link would empty the outside folder. Only the link
    // itself may go, and the keep file proves it.
    fs::create_directory_symlink(t / "outside", root / "tree" / "out");
    EXPECT_EQ(remove_folder(state, p(root / "tree")).value(), "OK");
    EXPECT_FALSE(fs::exists(root / "tree"));
    EXPECT_EQ(read_text(t / "outside" / "keep"), "keep");
    // Deleting a folder that is already gone counts as done, as it does for files.
    EXPECT_EQ(remove_folder(state, p(root / "tree")).value(), "OK");
    EXPECT_EQ(remove_folder(state, p(root)).error(), CommandError::outside_workspace(p(root)));
    EXPECT_TRUE(fs::exists(root / "README.md"));
    auto file = remove_folder(state, p(root / "README.md"));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().text().rfind("Couldn't delete the folder: ", 0), 0u);
}

TEST_F(Editor, ClosedRepositoryRefusesEverything) {
    // The id is fetched first, because there is no current repository to ask once it has been
    // removed.
    auto id = workspace::current_repo(state).value()->id;
    ASSERT_TRUE(workspace::remove_repo(state, id, false));
    // The folder was open a moment ago, but access follows the open repository, so the same path
    // is now outside.
    EXPECT_EQ(open_folder(state, p(root)).error(), CommandError::outside_workspace(p(root)));
    EXPECT_EQ(write_file(state, p(root / "x"), "").error(), CommandError::outside_workspace(p(root / "x")));
}

TEST_F(Editor, WriteFileAsAnOrdinaryUser) {
    ::chmod(t.path().c_str(), 0755);  // the child must reach the repository
    write_text(root / "locked.txt", "keep");
    write_text(root / "mine.txt", "old");
    fs::create_directories(root / "closed");
    write_text(root / "closed" / "doc.txt", "old");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
    // Root bypasses file permission checks, so the refusals below can only be seen from a process
    // without that right.
    testsupport::give_to_unprivileged(root);
    ::chmod((root / "locked.txt").c_str(), 0444);
    ::chmod((root / "closed").c_str(), 0555);

    struct Case {
        fs::path path;
        const char* answer;
    } cases[] = {
        {root / "locked.txt", "Couldn't write the file: Permission denied (os error 13)"},
        {root / "mine.txt", "OK"},
        // A writable file in a folder where no temporary can be made is saved in place.
        {root / "closed" / "doc.txt", "OK"},
        {root / "closed" / "new.txt", "Couldn't write the file: Permission denied (os error 13)"},
        {root / "pipe", "Couldn't write the file: Invalid argument (os error 22)"},
        {root / "new.txt", "OK"},
    };
    for (const auto& c : cases) {
        // The save runs with the lower rights and hands its outcome back as one string, either OK
        // or the error text, so success and failure share one comparison.
        auto answer = testsupport::run_unprivileged([&] {
            ::umask(027);
            auto r = write_file(state, p(c.path), "new");
            return r ? r.value() : r.error().text();
        });
        EXPECT_EQ(answer, c.answer) << c.path;
    }
    // The folder is writable, so a rename could have replaced this read-only file. The save has to
    // respect the file's own mode.
    EXPECT_EQ(read_text(root / "locked.txt"), "keep");
    EXPECT_EQ(read_text(root / "mine.txt"), "new");
    EXPECT_EQ(read_text(root / "closed" / "doc.txt"), "new");
    EXPECT_EQ(read_text(root / "new.txt"), "new");
    struct stat st {};
    ASSERT_EQ(::stat((root / "new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // 0666 less the umask
    // The pipe must still be a pipe: a save that renamed a regular file over it would have
    // destroyed it.
    ASSERT_EQ(::lstat((root / "pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Only doc.txt is there, so neither the refused new.txt nor a temporary was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "closed"), fs::directory_iterator()), 1);
}

// Paths are joined as strings here so that the trailing separator or dot reaches the command
// exactly as typed.
TEST_F(Editor, PathsAreTakenAsGiven) {
    // A trailing separator or "." names a folder; nothing is created for it.
    EXPECT_EQ(write_file(state, p(root) + "/new/", "x").error(),
              CommandError::workspace("Couldn't write the file: Is a directory (os error 21)"));
    EXPECT_EQ(write_file(state, p(root) + "/new/.", "x").error(),
              CommandError::workspace("Couldn't write the file: Is a directory (os error 21)"));
    EXPECT_FALSE(fs::exists(root / "new"));
    // A trailing separator demands a folder, and README.md is a file, so the system's answer is
    // "Not a directory". Trimming the separator would wrongly overwrite or delete the file.
    EXPECT_EQ(write_file(state, p(root) + "/README.md/", "x").error(),
              CommandError::workspace("Couldn't write the file: Not a directory (os error 20)"));
    EXPECT_EQ(read_text(root / "README.md"), "readme");
    EXPECT_EQ(get_file_content(state, p(root) + "/README.md/"), std::nullopt);
    EXPECT_EQ(read_file_base64(state, p(root) + "/README.md/").error(),
              CommandError::workspace("Couldn't read the file: Not a directory (os error 20)"));
    EXPECT_EQ(remove_file(state, p(root) + "/README.md/").error(),
              CommandError::workspace("Couldn't delete the file: Not a directory (os error 20)"));
    EXPECT_TRUE(fs::exists(root / "README.md"));

    // A name close to the system's limit still saves.
    const std::string long_name(250, 'l');
    // File names on Linux usually end at 255 bytes. A temporary named after this 250-byte target
    // with more than five bytes added wouldn't fit.
    EXPECT_EQ(write_file(state, p(root / long_name), "long").value(), "OK");
    EXPECT_EQ(read_text(root / long_name), "long");
}

TEST_F(Editor, LinkLoopInsideIsAnIoError) {
    // The link points to itself, so it never resolves, yet it doesn't leave the repository. That
    // makes it an I/O error and not a path refusal.
    fs::create_symlink("loop", root / "loop");
    const std::string loop = p(root / "loop");
    EXPECT_EQ(read_file_base64(state, loop).error(),
              CommandError::workspace("Couldn't read the file: Too many levels of symbolic links (os error 40)"));
    EXPECT_EQ(write_file(state, loop, "x").error(),
              CommandError::workspace("Couldn't write the file: Too many levels of symbolic links (os error 40)"));
    EXPECT_EQ(read_file_base64(state, loop + "/x").error(),
              CommandError::workspace("Couldn't read the file: Too many levels of symbolic links (os error 40)"));
    EXPECT_EQ(get_file_content(state, loop), std::nullopt);
    // Listing has no error for this: like a folder that doesn't exist, the loop gives an empty
    // list.
    EXPECT_EQ(open_folder(state, loop).value(), "[]");
    // A link that leaves is still the guard's refusal.
    fs::create_symlink(t / "outside", root / "away");
    EXPECT_EQ(read_file_base64(state, p(root / "away" / "x")).error(),
              CommandError::outside_workspace(p(root / "away" / "x")));
}

// A repository may hold files whose names look like a save's temporaries, committed
// long ago: saves beside them, in the root and in a sub-folder, with and without
// unnamed temporaries, leave every one of them in place.
TEST_F(Editor, SavingNeverDeletesAFileItDidNotMake) {
    const std::vector<std::string> look_alike = {".vorel-0123456789ab.tmp", ".vorel-ffffffffffff.tmp",
                                                 ".README.md.0123456789abcdef.tmp", ".main.c.fedcba9876543210.tmp",
                                                 ".a.0000000000000000.tmp"};
    write_text(root / "src" / "main.c", "int main(void) { return 0; }\n");
    for (const auto& dir : {root, root / "src"})
        for (const auto& name : look_alike) write_text(dir / name, "committed " + name);
    // Committing the look-alikes lets git status report a deleted or altered one at the end.
    testsupport::git(root, "init -q");
    testsupport::git(root, "add -A");
    testsupport::git(root, "commit -q -m files");
    timespec old[2];
    ::clock_gettime(CLOCK_REALTIME, &old[0]);
    // Dated an hour back, the files would look abandoned to a cleanup that goes by age.
    old[0].tv_sec -= 3600;
    old[1] = old[0];
    for (const auto& dir : {root, root / "src"})
        for (const auto& name : look_alike) ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), old, 0), 0);

    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries" : "unnamed temporaries");
        // This switch lives outside the fixture, so it has to be set back at the end or later
        // tests would run with named temporaries.
        sys::force_named_temporaries_for_tests(named);
        // The second round saves into folders where a save has already finished, so a cleanup put
        // off until the next save would show too.
        for (int round = 0; round < 2; ++round) {
            // The same text is written again, so the save itself leaves no difference for git to
            // report.
            EXPECT_EQ(write_file(state, p(root / "README.md"), "readme").value(), "OK");
            EXPECT_EQ(write_file(state, p(root / "src" / "main.c"), "int main(void) { return 0; }\n").value(), "OK");
        }
        // Empty output covers three things at once: no committed file is gone, none has changed,
        // and no new temporary was left untracked.
        EXPECT_EQ(testsupport::git(root, "status --porcelain --untracked-files=all"), "");
        for (const auto& dir : {root, root / "src"})
            for (const auto& name : look_alike) EXPECT_EQ(read_text(dir / name), "committed " + name) << dir / name;
    }
    sys::force_named_temporaries_for_tests(false);
}
