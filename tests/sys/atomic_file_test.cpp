/*
 * Saves files through the atomic writer in real folders and checks what is left on disk: the
 * content, the mode, and the exact set of names, so that a stray temporary or a lost file shows.
 * Saves go either by path, where an error is a text, or through write_at and a folder descriptor,
 * where it is an errno number. Tests that touch the disk make a Folder of their own, but the umask
 * and the switch for named temporaries belong to the whole process, so the tests that change them
 * put them back. Two tests use child processes, one to drop privileges and one to be killed in the
 * middle of a save.
 */
#include "sys/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <vector>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "support/file_text.h"
#include "support/temp_dir.h"
#include "util/run_unprivileged.h"

namespace fs = std::filesystem;

namespace {

struct Folder {
    fs::path path;
    Folder() {
        path = testsupport::make_temp_dir("vorel-atomic");
        ::chmod(path.c_str(), 0755);  // reachable by the unprivileged child
    }
    ~Folder() {
        // A test may leave a subfolder without its write bit, and an ordinary user cannot delete
        // entries from such a folder, so the owner's rights come back before the removal.
        std::string cmd = "chmod -R u+rwx '" + path.string() + "' 2>/dev/null; rm -rf '" + path.string() + "'";
        (void)std::system(cmd.c_str());
    }
};

using testsupport::get;
using testsupport::put;

// Returns the type bits along with the permissions: mask with 07777 to compare modes, or pass the
// whole value to S_ISFIFO. A symbolic link is described itself, not its target.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode;
}

// Moves both the access and the modification time back from now, so age(p, 60) makes a file look a
// minute old to a sweep that judges by age.
void age(const fs::path& p, int seconds) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// Writes at a descriptor of the folder and answers errno, or 0.
int write_at(const fs::path& dir, const std::string& name, const std::string& data,
             sys::AtomicWriteOptions options = {}) {
    // O_PATH only names the folder and needs no read permission on it; the descriptor serves as
    // the base for the relative name.
    int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    auto r = sys::write_file_atomic_at(fd, name, data, options);
    ::close(fd);
    return r ? 0 : r.error();
}

}  // namespace

TEST(AtomicFile, ATargetWithALongNameStillSaves) {
    Folder f;
    // Names on the usual Linux file systems end at 255 bytes. A temporary called "." + name + "."
    // + 16 digits + ".tmp" would take 1 + 250 + 1 + 16 + 4 = 272, so the writer cannot simply
    // build on the target's name.
    const std::string name(250, 'n');
    ASSERT_TRUE(sys::write_file_atomic(f.path / name, "first"));
    ASSERT_TRUE(sys::write_file_atomic(f.path / name, "second"));
    EXPECT_EQ(get(f.path / name), "second");
    EXPECT_EQ(names_in(f.path), std::set<std::string>{name});
}

TEST(AtomicFile, ModesOfNewAndReplacedFiles) {
    Folder f;
    // With this mask a new file's 0666 becomes 0640, while 0600 has no bit in 027 and stays as
    // asked. The mask is restored before the checks because it applies to the whole process.
    const mode_t old_mask = ::umask(027);
    EXPECT_TRUE(sys::write_file_atomic(f.path / "plain", "x"));
    EXPECT_TRUE(sys::write_file_atomic(f.path / "secret", "x", 0600));
    ::umask(old_mask);
    EXPECT_EQ(mode_of(f.path / "plain") & 07777, 0640u);
    EXPECT_EQ(mode_of(f.path / "secret") & 07777, 0600u);
    ::chmod((f.path / "plain").c_str(), 0751);
    // The execute bits of 0751 never come from a default of 0666, so finding them afterwards
    // proves that the mode was taken from the replaced file.
    EXPECT_TRUE(sys::write_file_atomic(f.path / "plain", "y"));
    EXPECT_EQ(mode_of(f.path / "plain") & 07777, 0751u);
}

TEST(AtomicFile, RefusesWhatIsNotARegularFile) {
    Folder f;
    fs::create_directory(f.path / "dir");
    ASSERT_EQ(::mkfifo((f.path / "pipe").c_str(), 0644), 0);
    EXPECT_EQ(write_at(f.path, "dir", "x"), EISDIR);
    EXPECT_EQ(write_at(f.path, "pipe", "x"), EINVAL);
    // A rename over the pipe would have succeeded and left a regular file under its name, so the
    // type is checked and not just the name.
    EXPECT_TRUE(S_ISFIFO(mode_of(f.path / "pipe")));
    EXPECT_EQ(names_in(f.path), (std::set<std::string>{"dir", "pipe"}));
    // Errors quote the system alone, with nothing in front.
    EXPECT_EQ(sys::write_file_atomic(f.path / "missing" / "x", "x").error(), "No such file or directory (os error 2)");
}

TEST(AtomicFile, PermissionsDecideAsForAnOrdinaryUser) {
    Folder f;
    fs::create_directory(f.path / "open");
    fs::create_directory(f.path / "closed");
    put(f.path / "open" / "read-only", "keep");
    put(f.path / "closed" / "writable", "old");
    // The files are written and handed over before the modes are tightened, since a folder at 0555
    // takes no new entries from an ordinary user.
    testsupport::give_to_unprivileged(f.path / "open");
    testsupport::give_to_unprivileged(f.path / "closed");
    ::chmod((f.path / "open" / "read-only").c_str(), 0444);
    ::chmod((f.path / "closed" / "writable").c_str(), 0644);
    ::chmod((f.path / "closed").c_str(), 0555);

    // Root passes permission checks regardless of the mode bits, so the saves run in an
    // unprivileged child, which hands its results back as one string.
    auto answer = testsupport::run_unprivileged([&] {
        sys::AtomicWriteOptions in_place;
        in_place.in_place_fallback = true;
        // Four errno values in call order, 13 being EACCES. In the first case the folder is
        // writable and a rename would get past the file's 0444, so the refusal has to come from
        // the target's own permissions.
        return std::to_string(write_at(f.path / "open", "read-only", "new")) + " " +
               std::to_string(write_at(f.path / "closed", "writable", "new", in_place)) + " " +
               std::to_string(write_at(f.path / "closed", "writable", "newer")) + " " +
               std::to_string(write_at(f.path / "closed", "fresh", "x", in_place));
    });
    // Refused with the open's own error; saved in place where no temporary can be made
    // (only when asked); a new file in a closed folder cannot be made at all.
    EXPECT_EQ(answer, "13 0 13 13");
    EXPECT_EQ(get(f.path / "open" / "read-only"), "keep");
    // "new" came from the in-place save; the later "newer", without the fallback, must not have
    // reached the file.
    EXPECT_EQ(get(f.path / "closed" / "writable"), "new");
    EXPECT_EQ(names_in(f.path / "closed"), std::set<std::string>{"writable"});
}

// Sets the writer's temporaries to named ones for a scope.
struct NamedTemporaries {
    explicit NamedTemporaries(bool on) { sys::force_named_temporaries_for_tests(on); }
    // Switches back to unnamed and not to the earlier setting, so these scopes must not be nested.
    ~NamedTemporaries() { sys::force_named_temporaries_for_tests(false); }
};

// A save removes no file but its own temporary, whatever the names around it; the
// sweep of a folder the application owns still takes what dead writers left there.
TEST(AtomicFile, ASaveLeavesOtherFilesAndOnlyTheOwnFolderSweepTakesLeftovers) {
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries" : "unnamed temporaries");
        NamedTemporaries mode(named);
        Folder f;
        const std::string ours = ".vorel-0123456789ab.tmp";
        const std::string earlier = ".notes.txt.0123456789abcdef.tmp";
        const std::string fresh = ".vorel-ba9876543210.tmp";
        const std::string held = ".vorel-aaaaaaaaaaaa.tmp";
        // What the sweep must spare: fresh has a matching name but was just written, held is old
        // but will be locked, and the last two do not match the pattern. That leaves ours and
        // earlier, both old and unlocked, to be taken.
        const std::set<std::string> others = {fresh, held, ".vorel-notes.tmp", "x.tmp"};
        for (const auto& n : {ours, earlier, fresh, held, std::string(".vorel-notes.tmp"), std::string("x.tmp")})
            put(f.path / n, std::string(1000, 'x'));
        for (const auto& n : {ours, earlier, held}) age(f.path / n, 60);

        // The first save creates the file and the second replaces it, so both paths run beside the
        // leftovers.
        ASSERT_TRUE(sys::write_file_atomic(f.path / "notes.txt", "saved"));
        ASSERT_TRUE(sys::write_file_atomic(f.path / "notes.txt", "saved again"));
        std::set<std::string> all = others;
        all.insert({ours, earlier, "notes.txt"});
        EXPECT_EQ(names_in(f.path), all);
        EXPECT_EQ(get(f.path / ours), std::string(1000, 'x'));

        // A live writer keeps its temporary locked.
        int lock_fd = ::open((f.path / held).c_str(), O_RDONLY | O_CLOEXEC);
        // A flock belongs to the open file description, so it also holds off a sweep in this same
        // process that opens the file anew. lock_fd stays open until the sweep is done, as closing
        // it drops the lock.
        ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);
        int dir = ::open(f.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        sys::remove_leftover_temporaries(dir);
        ::close(dir);
        ::close(lock_fd);
        all = others;
        all.insert("notes.txt");
        EXPECT_EQ(names_in(f.path), all);
    }
}

// Writers killed at random moments in a user's folder: the target is always one whole
// version, the user's files (named like temporaries, and old) all stay, and each kill
// leaves at most one file behind, named as the writer names its own.
TEST(AtomicFile, KilledWritersTearNothingAndTakeNothing) {
    // One repeated letter in one of seven sizes: version(1) is 65536 + 8192 = 73728 times 'b'.
    // Neighbouring versions differ in both letter and length, so a mixture or a cut can be
    // recognised.
    auto version = [](unsigned i) { return std::string(64 * 1024 + (i % 7) * 8192, static_cast<char>('a' + i % 26)); };
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries" : "unnamed temporaries");
        NamedTemporaries mode(named);
        Folder f;
        const std::set<std::string> users = {".vorel-0123456789ab.tmp", ".target.txt.0123456789abcdef.tmp",
                                              ".vorel-ffffffffffff.tmp", "notes.md"};
        for (const auto& n : users) {
            put(f.path / n, "user's " + n);
            age(f.path / n, 3600);
        }
        put(f.path / "target.txt", version(0));
        std::set<std::string> before = names_in(f.path);
        // Fixed seeds repeat the same delays of about 1 to 21 ms in every run, though where in a
        // save the kill lands still varies.
        std::mt19937 rng(named ? 7 : 11);
        for (int round = 0; round < 30; ++round) {
            const pid_t writer = ::fork();
            ASSERT_GE(writer, 0);
            if (writer == 0) {
                // The child saves until it is killed. If a save fails it leaves by _exit, which
                // skips destructors, so the child does not delete the Folder the parent is still
                // using.
                for (unsigned i = 1;; ++i)
                    if (!sys::write_file_atomic(f.path / "target.txt", version(i + round * 1000))) ::_exit(3);
            }
            ::usleep(1000 + rng() % 20000);
            ::kill(writer, SIGKILL);
            int status = 0;
            ::waitpid(writer, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";

            const std::string text = get(f.path / "target.txt");
            // Must stop the test here, since front() on the next line needs at least one
            // character.
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(text.find_first_not_of(text.front()), std::string::npos) << "torn in round " << round;
            EXPECT_EQ((text.size() - 64 * 1024) % 8192, 0u);
            const std::set<std::string> after = names_in(f.path);
            std::vector<std::string> added;
            for (const auto& n : after)
                if (!before.count(n)) added.push_back(n);
            for (const auto& n : before) ASSERT_TRUE(after.count(n)) << n << " went in round " << round;
            EXPECT_LE(added.size(), 1u);
            for (const auto& n : added) EXPECT_TRUE(sys::is_leftover_temporary_name(n)) << n;
            // Leftovers of this round count as existing files in the next, so later saves must not
            // remove them either.
            before = after;
        }
        for (const auto& n : users) EXPECT_EQ(get(f.path / n), "user's " + n);
    }
}

TEST(AtomicFile, StartUpSweepOfTheDataFolder) {
    Folder f;
    const std::string left = ".vorel-0123456789ab.tmp";
    for (const auto& d : {fs::path("profiles/a"), fs::path("profiles/a/repos/r"), fs::path("models")})
        fs::create_directories(f.path / d);
    // Counting from the root as 0, profiles/a is at depth 2 and still swept. models is at depth 1,
    // within reach, so only its place in the list of skipped names keeps its file.
    for (const auto& d : {fs::path(), fs::path("profiles/a"), fs::path("profiles/a/repos/r"), fs::path("models")}) {
        put(f.path / d / left, "x");
        age(f.path / d / left, 60);
    }
    sys::remove_leftover_temporaries_below(f.path, 2, {"repos", "models"});
    EXPECT_FALSE(fs::exists(f.path / left));
    EXPECT_FALSE(fs::exists(f.path / "profiles/a" / left));
    EXPECT_TRUE(fs::exists(f.path / "profiles/a/repos/r" / left));
    EXPECT_TRUE(fs::exists(f.path / "models" / left));
}

TEST(AtomicFile, TemporaryNames) {
    EXPECT_TRUE(sys::is_leftover_temporary_name(".vorel-0123456789ab.tmp"));
    EXPECT_TRUE(sys::is_leftover_temporary_name(".a.0123456789abcdef.tmp"));
    // In order: upper-case digits, too few digits, no leading dot, no target name before the
    // digits, a "g" that is not hexadecimal, and text after the suffix.
    for (const char* other : {".vorel-0123456789AB.tmp", ".vorel-0123.tmp", "vorel-0123456789ab.tmp",
                              ".0123456789abcdef.tmp", ".a.0123456789abcdeg.tmp", ".vorel-0123456789ab.tmp~"})
        EXPECT_FALSE(sys::is_leftover_temporary_name(other)) << other;
}
