#include "process/group_watcher.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>

#include "process/spawn.h"

namespace process {
namespace {

// The helper program built for the application, found beside its executable.
constexpr const char* kProgram = "vorel-watcher";
// What makes any other program of this layer run as the watcher.
constexpr const char* kArgument = "--vorel-watcher";
// The watcher's whole grace: the processes get their SIGTERM at once, so a second
// is plenty for an orderly end, and the groups are gone within moments of ours.
constexpr std::chrono::milliseconds kGrace{1000};

enum : std::uint32_t { kAdd = 1, kRemove = 2 };

// One message on the pipe; a write of this size is never split or interleaved.
struct Message {
    std::uint32_t op;
    std::int32_t pgid;
    std::uint64_t leader_start;
};
static_assert(sizeof(Message) == 16);

// The helper beside this executable; else this executable re-run with the argument,
// which costs a second copy of whatever libraries it loads.
Command watcher_command() {
    Command c{.in = Stdio::Pipe, .out = Stdio::Null, .err = Stdio::Null};
    std::error_code ec;
    const auto helper = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / kProgram;
    if (!ec && ::access(helper.c_str(), X_OK) == 0) {
        c.program = helper.string();
    } else {
        // /proc/self/exe is this process's executable even once its file has been replaced.
        c.program = "/proc/self/exe";
        c.args = {kArgument};
    }
    return c;
}

}  // namespace

void run_group_watcher(int fd) {
    // What `ps` and /proc show instead of the executable's name.
    ::prctl(PR_SET_NAME, kProgram);
    std::map<pid_t, std::uint64_t> groups;
    char buf[sizeof(Message) * 256];
    std::size_t have = 0;
    while (true) {
        ssize_t n = ::read(fd, buf + have, sizeof buf - have);
        if (n < 0 && errno == EINTR) continue;
        // The end of the pipe: the process that started us has ended.
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
        std::size_t used = 0;
        for (; have - used >= sizeof(Message); used += sizeof(Message)) {
            Message m;
            std::memcpy(&m, buf + used, sizeof m);
            if (m.op == kAdd)
                groups[m.pgid] = m.leader_start;
            else if (m.op == kRemove)
                groups.erase(m.pgid);
        }
        std::memmove(buf, buf + used, have - used);
        have -= used;
    }
    std::vector<RecordedGroup> left;
    for (const auto& [pgid, start] : groups) left.push_back({pgid, start});
    end_recorded_groups(std::move(left), kGrace);
    ::_exit(0);
}

namespace {

// Taken before main and before this program's static objects are built: glibc
// hands the program's arguments to its constructors. Nothing of the program that
// re-ran itself here (its window toolkit, its runtime) ever starts in the watcher.
__attribute__((constructor(101))) void watcher_entry(int argc, char** argv, char**) {
    if (argc == 2 && std::strcmp(argv[1], kArgument) == 0) run_group_watcher(0);
}

}  // namespace

util::Expected<GroupWatcher, std::string> GroupWatcher::start() {
    auto spawned = spawn(watcher_command(), ParentEnd::ChildOutlives);
    if (!spawned) return util::unexpected(std::move(spawned).error());
    GroupWatcher w;
    w.pid_ = spawned->pid;
    w.pipe_ = std::move(spawned->in);
    return w;
}

GroupWatcher::~GroupWatcher() {
    if (pid_ <= 0) return;
    pipe_.reset();
    // Collected here when it has gone, as it should have; our child, so its number
    // cannot have been given to anyone else.
    ::waitpid(pid_, nullptr, WNOHANG);
}

bool GroupWatcher::send(std::uint32_t op, const RecordedGroup& group) {
    if (!pipe_) return false;
    const Message m{op, group.pgid, group.leader_start};
    ssize_t n;
    do n = ::write(pipe_.get(), &m, sizeof m);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof m);
}

bool GroupWatcher::add(const RecordedGroup& group) { return send(kAdd, group); }
bool GroupWatcher::remove(pid_t pgid) { return send(kRemove, {pgid, 0}); }

}  // namespace process
