/*
 * Checks the file that ties saved sessions to accounts, and the commands that obey it, using real
 * folders, threads, forked processes and a scripted agent. The SessionOwners tests work on the
 * file directly: its text, damage, size, concurrent writers, its lock, the sweep of sessions
 * without an owner, and kills in mid-save. The AgentSessions tests go through a Host, which signs
 * in and selects the Claude backend, then compare the agent's own log with the requests that
 * should have reached it. Each test begins with a DataDir, because the environment variable it
 * sets decides where the owners file is looked up.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "agent_host/session_owners.h"
#include "agent_host/sessions.h"
#include "ax_acp/session_store/session_store.h"
#include "host_fixture.h"
#include "sys/file_lock.h"
#include "sys/unique_fd.h"
#include "support/peak_memory.h"
#include "support/temp_dir.h"

using namespace hosttest;
using agent_host::Backend;
namespace fs = std::filesystem;

namespace {

// Declared first in each test so that it is destroyed last: whatever else the test built is gone
// before the folder is deleted.
struct DataDir {
    fs::path dir;
    DataDir() {
        // Resolved through symlinks up front, because later checks compare folders as plain
        // strings with the canonical paths the agent receives.
        dir = fs::canonical(testsupport::make_temp_dir("agent-owners"));
        setenv("VOREL_AGENT_DATA_DIR", (dir / "data").c_str(), 1);
    }
    ~DataDir() {
        // The environment belongs to the whole process, so a later test would otherwise inherit
        // the path of a deleted folder.
        unsetenv("VOREL_AGENT_DATA_DIR");
        fs::remove_all(dir);
    }
    fs::path owners() const { return dir / "data" / "session-owners.json"; }
};

// Binary mode keeps each byte as stored. A file that can't be opened reads as an empty string, so
// a comparison with expected text fails instead of throwing.
std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// An agent state wired to test hooks. It starts signed out; a test that needs the agent calls
// select_claude first.
struct Host {
    Window window;
    // Shared with the session_email hook, which reads through the pointer at each call. That is
    // how an address set after the state was built still reaches it; nullopt stands for no
    // sign-in.
    std::shared_ptr<std::optional<std::string>> email = std::make_shared<std::optional<std::string>>();
    std::shared_ptr<agent_host::AgentHostState> state;
    Host(const Scenario& s, std::shared_ptr<workspace::WorkspaceState> ws, const std::string& extra_sessions = "[]",
         const fs::path& log = {}) {
        agent_host::ProviderHooks hooks;
        auto e = email;
        hooks.session_email = [e] { return *e; };
        // Captures copies because the constructor's arguments are gone by the time the hook runs.
        // The extra sessions and the log path reach the agent through its environment, as it is a
        // process of its own.
        hooks.external_claude = [s, extra_sessions,
                                 log](bool) -> asio::awaitable<std::optional<agent_host::ExternalLaunch>> {
            auto launch = scenario_launch(s);
            launch.program.env.emplace_back("SCENARIO_SESSIONS", extra_sessions);
            if (!log.empty()) launch.program.env.emplace_back("SCENARIO_LOG", log.string());
            co_return launch;
        };
        agent_host::HostSettings settings;
        settings.allow_list = {"dev@example.test"};
        state = std::make_shared<agent_host::AgentHostState>(std::move(hooks), settings, window.host(), std::move(ws));
    }
    void select_claude() {
        *email = "dev@example.test";
        EXPECT_TRUE(run(state->claude_set_mode(agent_host::ClaudeMode::Subscription)));
        EXPECT_TRUE(state->select_backend(Backend::Claude));
    }
};

}  // namespace

TEST(SessionOwners, KeysIdentityAndTheFilesBytes) {
    DataDir d;
    // One backend uses the bare id and the other two put their name in front, so the same id under
    // two backends gives two separate entries.
    EXPECT_EQ(agent_host::session_owner_key(Backend::VorelCode, "abc"), "abc");
    EXPECT_EQ(agent_host::session_owner_key(Backend::VeltCode, "abc"), "velt-code:abc");
    EXPECT_EQ(agent_host::session_owner_key(Backend::Claude, "abc"), "claude:abc");
    // Identities are compared trimmed and in lower case. The next case has an accented capital,
    // which folding of ASCII letters alone would leave unchanged.
    EXPECT_EQ(*agent_host::session_owner(std::string(" \tDev@Example.TEST\n")), "dev@example.test");
    EXPECT_EQ(*agent_host::session_owner(std::string(" ÉLODIE@Ex.COM ")), "élodie@ex.com");
    // A blank address counts as no sign-in at all and gives the same error as nullopt.
    EXPECT_EQ(agent_host::session_owner(std::string("  ")).error(), "auth_required");
    EXPECT_EQ(agent_host::session_owner(std::nullopt).error(), "auth_required");

    EXPECT_EQ(agent_host::session_owners_path(), d.owners());
    EXPECT_TRUE(agent_host::load_session_owners(d.owners()).empty());
    // "b" goes in before "a", yet the expected text has "a" first: members are written in key
    // order, indented by two spaces, with no newline at the end.
    ASSERT_TRUE(agent_host::record_session_owner(d.owners(), "b", "x@y"));
    ASSERT_TRUE(agent_host::record_session_owner(d.owners(), "a", "x@y"));
    EXPECT_EQ(bytes_of(d.owners()), "{\n  \"a\": \"x@y\",\n  \"b\": \"x@y\"\n}");
    // The same owner again leaves the file alone.
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    // With the modification time set far in the past, any rewrite shows, even one that produces
    // identical bytes.
    ASSERT_EQ(utimensat(AT_FDCWD, d.owners().c_str(), old, 0), 0);
    ASSERT_TRUE(agent_host::record_session_owner(d.owners(), "a", "x@y"));
    struct stat st{};
    ::stat(d.owners().c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    // A different owner for a known key replaces the old one, so x@y loses the session in the same
    // step.
    ASSERT_TRUE(agent_host::record_session_owner(d.owners(), "a", "other@y"));
    EXPECT_EQ(agent_host::load_session_owners(d.owners()).at("a"), "other@y");
    EXPECT_FALSE(agent_host::session_owned_by(agent_host::load_session_owners(d.owners()), "a", "x@y"));
    EXPECT_FALSE(fs::exists(d.dir / "data" / "session-owners.json.tmp"));
}

TEST(SessionOwners, DamagedFilesAreNeverWipedSilently) {
    DataDir d;
    fs::create_directories(d.owners().parent_path());
    // Four kinds of damage: no JSON at all, an owner that isn't a string, an array in place of an
    // object, and a valid object with text after it. Each loads as empty, and the next recording
    // moves the bytes to an ".unreadable-" name before it writes a new file.
    for (std::string text : {"not json", "{\"a\": 1}", "[\"a\"]", "{\"a\": \"x\"} trailing"}) {
        std::ofstream(d.owners(), std::ios::binary) << text;
        EXPECT_TRUE(agent_host::load_session_owners(d.owners()).empty()) << text;
        ASSERT_TRUE(agent_host::record_session_owner(d.owners(), "k", "x@y"));
        EXPECT_EQ(bytes_of(d.owners()), "{\n  \"k\": \"x@y\"\n}");
        int kept = 0;
        for (auto& e : fs::directory_iterator(d.owners().parent_path()))
            if (e.path().filename().string().rfind("session-owners.json.unreadable-", 0) == 0) {
                // Counts a copy only if its bytes match the damaged text, then removes it so that
                // the next round finds just its own.
                kept += bytes_of(e.path()) == text;
                fs::remove(e.path());
            }
        EXPECT_EQ(kept, 1) << text;
    }
    // A file that cannot be read fails the recording and stays as it is.
    fs::remove(d.owners());
    // A directory under the file's name makes reading fail even for root, whom permission bits
    // would not stop. Unlike damaged content, this leaves nothing moved aside.
    fs::create_directories(d.owners());
    EXPECT_EQ(agent_host::record_session_owner(d.owners(), "k", "x@y").error(),
              "Couldn't save history: Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(d.owners()));
}

// An owners file past the decoder's limit is never read whole: it is kept aside as
// damaged, and the recording goes on with a fresh file.
TEST(SessionOwners, AnOversizedFileIsKeptAsideUnread) {
    DataDir d;
    fs::create_directories(d.owners().parent_path());
    {
        // The temporary stream closes at the end of this statement, so the brace is on disk before
        // the file is stretched.
        std::ofstream(d.owners()) << "{";
        fs::resize_file(d.owners(), std::uintmax_t{1} << 30);  // sparse: costs no disk
    }
    // The ASSERT inside returns from the lambda alone; the checks below still run if it fails.
    const long growth = test::peak_memory_growth([&] {
        EXPECT_TRUE(agent_host::load_session_owners(d.owners()).empty());
        ASSERT_TRUE(agent_host::record_session_owner(d.owners(), "k", "x@y"));
    });
    // The bound is a sixty-fourth of the file's size, so loading even a modest share of it would
    // go over.
    EXPECT_LT(growth, 16L << 20);
    EXPECT_EQ(bytes_of(d.owners()), "{\n  \"k\": \"x@y\"\n}");
    int kept = 0;
    // Told apart by size, since bytes_of would pull the whole gigabyte into memory.
    for (auto& e : fs::directory_iterator(d.owners().parent_path()))
        kept += e.path().filename().string().rfind("session-owners.json.unreadable-", 0) == 0 &&
                fs::file_size(e.path()) == std::uintmax_t{1} << 30;
    EXPECT_EQ(kept, 1);
}

// Each recording reads the file, adds a member and writes it back. If two threads overlapped
// there, the later write would drop the other's member, so 8 threads with 10 distinct keys each
// must leave exactly 80.
TEST(SessionOwners, ConcurrentRecordingsKeepEveryMember) {
    DataDir d;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&d, i] {
            for (int j = 0; j < 10; ++j)
                EXPECT_TRUE(agent_host::record_session_owner(d.owners(), fmt::format("s{}-{}", i, j), "x@y"));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(agent_host::load_session_owners(d.owners()).size(), 80u);
}

// Two processes of the application (two windows) record owners at the same moment:
// every acknowledged recording of either stays in the file.
TEST(SessionOwners, TwoProcessesRecordingAtOnceKeepEveryMember) {
    DataDir d;
    // Nothing is written to this pipe. Each child closes its copy of the write end and blocks in
    // read until the parent closes the last one; both then see end of file and start together. A
    // write end left open in any process would keep them waiting.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < 2; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit on each path. Returning from the test body would run
        // DataDir's destructor and delete the folder while the other processes still use it.
        if (pid == 0) {
            ::close(gate[1]);
            char go = 0;
            if (::read(gate[0], &go, 1) != 0) ::_exit(3);  // starts when the gate closes
            for (int i = 0; i < 300; ++i) {
                auto recorded = agent_host::record_session_owner(d.owners(), fmt::format("w{}-{}", w, i), "x@y");
                if (!recorded) {
                    std::fprintf(stderr, "%s\n", recorded.error().c_str());
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
        writers.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t pid : writers) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A writer exits with 0 only if each of its 300 recordings was acknowledged, which is what
        // makes the count of 600 below a fair demand.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(agent_host::load_session_owners(d.owners()).size(), 600u);
}

// The lock lives only as long as its holder: a lock file that a killed process left
// is taken at once, and a holder that keeps it makes a recording fail after the wait
// and change nothing.
TEST(SessionOwners, TheLockWaitIsBoundedAndDiesWithItsHolder) {
    DataDir d;
    // Shortens the wait so the refusal comes quickly; the expected error text quotes this same
    // number.
    setenv("VOREL_SESSION_OWNERS_LOCK_TIMEOUT_MS", "300", 1);
    ASSERT_TRUE(agent_host::record_session_owner(d.owners(), "a", "x@y"));
    // The lock is a file beside the owners file, and it stays there after a recording has
    // finished. Its presence therefore says nothing about whether the lock is held.
    const fs::path lock_file = d.owners().string() + ".lock";
    ASSERT_TRUE(fs::exists(lock_file));
    // A process that takes the lock and holds it until it is killed.
    auto holder = [&] {
        // The child sends one byte once it has the lock, so holder returns with the lock surely
        // taken. If the child fails and exits, the pipe closes, read returns 0 and the check fails
        // instead of hanging.
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            sys::UniqueFd dir(::open(d.owners().parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            auto held = sys::FileLock::acquire(dir.get(), lock_file.filename().string(), std::chrono::seconds(5));
            if (!held) ::_exit(1);
            (void)!::write(ready[1], "x", 1);
            // The loop keeps "held" in scope for good, so its destructor doesn't run and the lock
            // ends with the process.
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        return pid;
    };
    auto end = [](pid_t pid) {
        ::kill(pid, SIGKILL);
        // Waiting matters as much as the signal: kill returns before the process is gone, and a
        // recording right after it could still meet the lock.
        int status = 0;
        ::waitpid(pid, &status, 0);
    };

    const pid_t busy = holder();
    // Taken while the lock is held, so the comparison after the refusal shows that the failed
    // recording left the bytes as they were.
    const std::string before = bytes_of(d.owners());
    auto refused = agent_host::record_session_owner(d.owners(), "b", "x@y");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Couldn't save history: another process held session-owners.json.lock for more than 300 ms");
    EXPECT_EQ(bytes_of(d.owners()), before);
    // One already recorded needs no lock.
    EXPECT_TRUE(agent_host::record_session_owner(d.owners(), "a", "x@y"));
    end(busy);
    // Killed while holding it: the file stays, the lock does not.
    end(holder());
    ASSERT_TRUE(fs::exists(lock_file));
    EXPECT_TRUE(agent_host::record_session_owner(d.owners(), "b", "x@y"));
    // "a" from the start and "b" from the last call; the refused attempt at "b" added nothing.
    EXPECT_EQ(agent_host::load_session_owners(d.owners()).size(), 2u);
    unsetenv("VOREL_SESSION_OWNERS_LOCK_TIMEOUT_MS");
}

// A new session saved by the agent whose owner's recording never followed (a kill
// between the two) belongs to no account: the sweep at start removes it with its
// scratch folder. Agents that share a folder share its owners; a damaged or missing
// owners' file sweeps nothing.
TEST(SessionOwners, SessionsNoAccountOwnsAreSweptAtStart) {
    DataDir d;
    const fs::path vorel = d.dir / "data", velt = d.dir / "velt", shared = d.dir / "shared";
    // Saves a session and gives it a scratch folder with a file inside, so the sweep has to remove
    // a folder that isn't empty.
    auto session = [](const fs::path& data_dir, const std::string& id) {
        ax_acp::StoredSession s;
        s.cwd = "/repo";
        s.model = "m";
        ASSERT_TRUE(ax_acp::SessionStore(data_dir / "sessions").save_session(id, s));
        fs::create_directories(data_dir / "scratch" / id);
        std::ofstream(data_dir / "scratch" / id / "audio-1.wav") << "x";
    };
    for (const char* id : {"owned", "lost"}) session(vorel, id);
    for (const char* id : {"owned", "lost"}) session(velt, id);
    // Folders shared by two backends: each owner key keeps the file.
    for (const char* id : {"by-velt", "by-claude", "lost"}) session(shared, id);
    // The shared folder is listed once for each backend that uses it. A session there may be
    // removed only if neither backend's key has an owner; judging one backend at a time would
    // delete the other's sessions.
    const std::vector<agent_host::AgentSessionsFolder> agents = {
        {Backend::VorelCode, vorel}, {Backend::VeltCode, velt}, {Backend::VeltCode, shared}, {Backend::Claude, shared}};
    // Sorted because directory iteration has no defined order, and relative so that the lists
    // don't depend on the temporary folder's name.
    auto files = [&] {
        std::vector<std::string> out;
        for (const auto& data_dir : {vorel, velt, shared})
            for (const char* folder : {"sessions", "scratch"})
                for (const auto& e : fs::directory_iterator(data_dir / folder))
                    out.push_back(fs::relative(e.path(), d.dir).string());
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto everything = files();

    // No owners' file yet, then one that does not parse: nothing can be told apart.
    agent_host::sweep_unowned_sessions(d.owners(), agents);
    EXPECT_EQ(files(), everything);
    // load_session_owners gives an empty map for damaged text too, so a sweep that relied on that
    // alone would take each session as unowned and delete everything.
    std::ofstream(d.owners()) << "{";
    agent_host::sweep_unowned_sessions(d.owners(), agents);
    EXPECT_EQ(files(), everything);

    // The bare "owned" keeps the session in "data" and "velt-code:owned" the one in "velt",
    // although another account holds it: the sweep asks whether there is an owner, not who it is.
    // "claude:lost-elsewhere" doesn't save "lost", since ids must match in full.
    std::ofstream(d.owners(), std::ios::trunc)
        << R"({"owned": "x@y", "velt-code:owned": "z@y", "velt-code:by-velt": "x@y", "claude:by-claude": "x@y", "claude:lost-elsewhere": "x@y"})";
    agent_host::sweep_unowned_sessions(d.owners(), agents);
    EXPECT_EQ(files(), (std::vector<std::string>{"data/scratch/owned", "data/sessions/owned.json",
                                                 "shared/scratch/by-claude", "shared/scratch/by-velt",
                                                 "shared/sessions/by-claude.json", "shared/sessions/by-velt.json",
                                                 "velt/scratch/owned", "velt/sessions/owned.json"}));
}

// A save that a kill cuts short never blocks a later one. Writers of owners and of a
// session are killed at random moments; each restart (a fresh process, swept as the
// app and the agent sweep at start) records an owner and saves its session.
TEST(SessionOwners, KillsDuringSavesNeverBlockTheNextStart) {
    DataDir d;
    const fs::path data = d.dir / "data";
    const fs::path sessions = data / "sessions";
    fs::create_directories(data);
    auto record = [] {
        ax_acp::StoredSession s;
        s.cwd = "/repo";
        s.model = "m";
        return s;
    };
    // A fixed seed repeats the same delays, between 1000 and 15999 microseconds, but the step each
    // kill interrupts still depends on scheduling.
    std::mt19937 rng(26);
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            ax_acp::SessionStore store(sessions);
            auto s = record();
            // Runs until killed. The session grows by 4096 characters a pass, so saves take longer
            // and a kill is likelier to land inside one. Results are ignored here because the
            // restart is what gets judged.
            for (int i = 0;; ++i) {
                (void)agent_host::record_session_owner(d.owners(), fmt::format("w{}-{}", round, i), "x@y");
                s.messages.push_back(nlohmann::ordered_json{{"role", "user"}, {"content", std::string(4096, 'x')}});
                (void)store.save_session(fmt::format("w{}", round % 4), s);
            }
        }
        ::usleep(1000 + rng() % 15000);
        ::kill(writer, SIGKILL);
        int status = 0;
        ::waitpid(writer, &status, 0);
        // Confirms that the writer died by a signal. Had it exited by itself, the round would not
        // have interrupted anything.
        ASSERT_TRUE(WIFSIGNALED(status));

        const pid_t restart = ::fork();
        ASSERT_GE(restart, 0);
        if (restart == 0) {
            // Leftovers are cleared first, as at a real start, then the owner is recorded and the
            // session saved. Exit code 1 means the owner failed and 2 the session.
            agent_host::remove_session_owners_leftovers(d.owners());
            ax_acp::SessionStore store(sessions);
            store.remove_leftover_temporaries();
            auto recorded = agent_host::record_session_owner(d.owners(), fmt::format("open-{}", round), "x@y");
            if (!recorded) {
                std::fprintf(stderr, "%s\n", recorded.error().c_str());
                ::_exit(1);
            }
            ::_exit(store.save_session(fmt::format("open-{}", round), record()) ? 0 : 2);
        }
        ::waitpid(restart, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "restart " << round << " failed";
    }
    const auto owners = agent_host::load_session_owners(d.owners());
    // An owner acknowledged in an early round has to survive the kills of the later ones, so all
    // 40 are looked up at the end.
    for (int round = 0; round < kRounds; ++round) EXPECT_EQ(owners.count(fmt::format("open-{}", round)), 1u);

    // What kills leave (and the fixed name of earlier versions) goes at the next start
    // once no live save can hold it; names that are not a save's temporary stay.
    std::ofstream(data / "session-owners.json.tmp") << "{";
    std::ofstream(sessions / ".s-1.0f8fad5b-d9cb-469f-a165-70867728950e.tmp") << "{";
    // Each name misses one part of what marks a temporary: the first has a plain name, the second
    // no UUID, the third no leading dot.
    const std::vector<fs::path> kept = {data / "notes.tmp", sessions / ".s-1.not-a-uuid.tmp",
                                        sessions / "s-1.0f8fad5b-d9cb-469f-a165-70867728950e.tmp"};
    for (const auto& p : kept) std::ofstream(p) << "{";
    // One second after the epoch, so that no file in either folder can pass for part of a save
    // still under way.
    const struct timespec old[2] = {{1, 0}, {1, 0}};
    for (const auto& folder : {data, sessions})
        for (const auto& e : fs::directory_iterator(folder))
            ASSERT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    agent_host::remove_session_owners_leftovers(d.owners());
    ax_acp::SessionStore(sessions).remove_leftover_temporaries();
    std::vector<std::string> left;
    for (const auto& folder : {data, sessions})
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".tmp") left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // In byte order, since the list was sorted: the dot comes before "n", and "n" before "s".
    EXPECT_EQ(left, (std::vector<std::string>{".s-1.not-a-uuid.tmp", "notes.tmp",
                                              "s-1.0f8fad5b-d9cb-469f-a165-70867728950e.tmp"}));
}

TEST(AgentSessions, OpeningAndListingFollowTheOwners) {
    DataDir d;
    fs::create_directories(d.dir / "repo");
    std::string repo = (d.dir / "repo").string();
    // The starts file appears when the agent is launched, so its absence below proves that no
    // process was started.
    Scenario s{.starts = d.dir / "starts"};
    // Two more sessions are handed to the agent. Neither has an owner entry yet, and no listing
    // below shows them.
    Host h(s, workspace_at(d.dir / "workspace", repo),
           R"([{"sessionId":"foreign","cwd":"/x"},{"sessionId":"untitled","cwd":"/x"}])", d.dir / "log");

    // Without a sign-in nothing is started.
    EXPECT_EQ(run(agent_host::open_session_command(*h.state, repo, false, std::nullopt)).error(), "auth_required");
    EXPECT_EQ(run(agent_host::list_sessions_command(*h.state, repo)).error(), "auth_required");
    EXPECT_FALSE(fs::exists(s.starts));

    h.select_claude();
    EXPECT_EQ(run(agent_host::list_sessions_command(*h.state, repo))->dump(), "[]");
    // Listing is read-only: with nothing owned it returns an empty array and doesn't create the
    // owners file.
    EXPECT_FALSE(fs::exists(d.owners()));
    // Nothing owned yet: a new session, recorded under the backend's key.
    auto first = run(agent_host::open_session_command(*h.state, repo + "/.", false, std::nullopt));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->dump(),
              R"({"session_id":"s-1","restored":false,"config_options":[{"id":"model","name":"Model","type":"select","currentValue":"m1","options":[{"value":"m1","name":"M1"}]}]})");
    EXPECT_EQ(agent_host::load_session_owners(d.owners()), (agent_host::OwnersMap{{"claude:s-1", "dev@example.test"}}));
    // The next plain open resumes the first owned session of the listing.
    auto again = run(agent_host::open_session_command(*h.state, repo, false, std::nullopt));
    EXPECT_EQ((*again)["session_id"], "s-1");
    EXPECT_EQ((*again)["restored"], true);
    EXPECT_EQ((*again)["config_options"], Json::array());
    // The third argument asks for a new session, so s-1 is passed over although this account owns
    // it and could resume it.
    auto fresh = run(agent_host::open_session_command(*h.state, repo, true, std::nullopt));
    EXPECT_EQ((*fresh)["session_id"], "s-2");
    auto listed = run(agent_host::list_sessions_command(*h.state, repo));
    EXPECT_EQ(listed->dump(), R"([{"session_id":"s-2","title":"title s-2","updated_at":"2026-01-01T00:00:00Z"},)"
                              R"({"session_id":"s-1","title":"title s-1","updated_at":"2026-01-01T00:00:00Z"}])");

    // Sessions of other accounts or backends are refused before the agent hears of them.
    ASSERT_TRUE(agent_host::record_session_owner(d.owners(), "claude:foreign", "someone@else.test"));
    // The right account under the wrong key: without the "claude:" prefix this entry belongs to
    // another backend. "foreign" has the right key but another account, and "never-seen" has no
    // entry; the three get the same answer.
    ASSERT_TRUE(agent_host::record_session_owner(d.owners(), "untitled", "dev@example.test"));
    for (std::string id : {"foreign", "untitled", "never-seen"})
        EXPECT_EQ(run(agent_host::open_session_command(*h.state, repo, false, id)).error(),
                  "That conversation belongs to another account.")
            << id;
    // A failing load leaves no live entry and no fallback session.
    for (auto [id, text] : std::vector<std::pair<std::string, std::string>>{
             {"gone", "Internal error: \"no such session\""}, {"locked", "auth_required"}}) {
        // Recorded as owned so that the ownership check passes and the error comes from the
        // agent's load.
        ASSERT_TRUE(agent_host::record_session_owner(d.owners(), "claude:" + id, "dev@example.test"));
        EXPECT_EQ(run(agent_host::open_session_command(*h.state, repo, true, id)).error(), text);
        EXPECT_FALSE(run(h.state->selected_client()).client->live_session(id));
    }
    // An explicit id wins over the request for a new session: the flag is true, yet s-1 is loaded.
    auto reopened = run(agent_host::open_session_command(*h.state, repo, true, std::string("s-1")));
    EXPECT_EQ((*reopened)["restored"], true);
    EXPECT_EQ(run(h.state->selected_client()).client->live_session("s-1")->cwd, fs::path(repo));

    // What the agent was sent: canonical folders, no cursor, no listing for a fresh open.
    std::vector<std::string> methods;
    for (auto& line : lines_of(d.dir / "log")) {
        auto j = Json::parse(line);
        methods.push_back(j["method"]);
        // Holds for the first open as well, which passed the folder with "/." at the end.
        EXPECT_EQ(j["params"]["cwd"], repo) << line;
        if (j["method"] == "session/list") {
            EXPECT_FALSE(j["params"].contains("cursor"));
        }
    }
    // In order: the empty listing; the first open, which lists and then creates; the second, which
    // lists and then loads; the fresh one, which creates at once; another listing; then loads of
    // "gone", "locked" and "s-1". The three refused ids left no trace.
    EXPECT_EQ(methods, (std::vector<std::string>{"session/list", "session/list", "session/new", "session/list",
                                                 "session/load", "session/new", "session/list", "session/load",
                                                 "session/load", "session/load"}));
    // One launch served all these calls: the client keeps its process, even after failed loads.
    EXPECT_EQ(lines_of(s.starts).size(), 1u);
    EXPECT_EQ(run(agent_host::open_session_command(*h.state, "relative", true, std::nullopt)).error(),
              "relative is not an absolute path.");
    // A folder other than the open repository never reaches the agent as a root.
    fs::create_directories(d.dir / "elsewhere");
    // A sibling folder, the same folder reached through ".." from inside the repository, and a
    // parent of the repository. A check on the leading text of the path would let the second
    // through. The error repeats the path as it was given.
    for (const std::string& cwd : {(d.dir / "elsewhere").string(), repo + "/../elsewhere", std::string("/")}) {
        EXPECT_EQ(run(agent_host::open_session_command(*h.state, cwd, true, std::nullopt)).error(),
                  cwd + " is not the open repository.");
        EXPECT_EQ(run(agent_host::list_sessions_command(*h.state, cwd)).error(), cwd + " is not the open repository.");
    }
    // The log is no longer than before, so none of these refusals was sent to the agent.
    EXPECT_EQ(lines_of(d.dir / "log").size(), methods.size());
}

TEST(AgentSessions, ConfigOptionValuesAreIdsOrSwitches) {
    DataDir d;
    Scenario s{.starts = d.dir / "starts"};
    Host h(s, workspace_at(d.dir / "workspace"), "[]", d.dir / "log");
    h.select_claude();
    auto client = run(h.state->selected_client()).client;
    // Null, numbers, arrays and objects are refused before the agent is launched, as the missing
    // starts file confirms.
    for (Json odd : {Json(nullptr), Json(42), Json::array({1}), Json::object()})
        EXPECT_EQ(run(agent_host::set_client_config_option(*client, "s", "model", odd)).error(),
                  "Not a config option value: " + odd.dump());
    EXPECT_FALSE(fs::exists(s.starts));
    // The string "true" is an option's id and stays a string; the boolean true further down is a
    // switch. Treating them alike would send the wrong kind of value.
    auto chosen = run(agent_host::set_client_config_option(*client, "s", "model", Json("true")));
    EXPECT_EQ(chosen->dump(),
              R"([{"id":"model","name":"Model","type":"select","currentValue":"true","options":[{"value":"true","name":"Chosen"}]}])");
    auto on = run(agent_host::set_client_config_option(*client, "s", "auto_approve", Json(true)));
    EXPECT_EQ(on->dump(), R"([{"id":"auto_approve","name":"Switch","type":"boolean","currentValue":true}])");
    // An empty string is still a valid id and is passed on, unlike null.
    EXPECT_TRUE(run(agent_host::set_client_config_option(*client, "s", "model", Json(""))));
    EXPECT_EQ(run(agent_host::set_client_config_option(*client, "s", "bad", Json("x"))).error(),
              "Invalid params: \"unknown config option bad\"");
    // The agent's reader keeps its own member order, so the params compare as values.
    std::vector<nlohmann::json> sent;
    for (auto& line : lines_of(d.dir / "log")) sent.push_back(nlohmann::json::parse(line)["params"]);
    std::vector<nlohmann::json> expected;
    // Four requests for eight calls, as the four odd values were not sent. Only the switch carries
    // a "type"; ids go without one. The last was sent too, so its error came from the agent.
    for (const char* text : {R"({"sessionId":"s","configId":"model","value":"true"})",
                             R"({"sessionId":"s","configId":"auto_approve","type":"boolean","value":true})",
                             R"({"sessionId":"s","configId":"model","value":""})",
                             R"({"sessionId":"s","configId":"bad","value":"x"})"})
        expected.push_back(nlohmann::json::parse(text));
    EXPECT_EQ(sent, expected);
}
