// Compares a working tree with a snapshot of its index by file metadata alone, in
// parallel: helpers take the index's folders from a shared counter, list each one,
// merge the sorted listing with the folder's entries and stat every tracked file.
// What needs content or ignore rules to decide comes back as a candidate for the
// caller to confirm. No libgit2 call happens here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace git::scan {

// One index entry (stage 0), as the index stores it.
struct Row {
    std::string path;
    uint32_t mode = 0;
    uint32_t size = 0;
    int32_t mtime_s = 0;
    uint32_t mtime_ns = 0;
    int32_t ctime_s = 0;
    uint32_t ctime_ns = 0;
    uint32_t ino = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    bool unchanged_by_flag = false;  // assume-unchanged or skip-worktree: git does not look at it
};

// The index's folders: each with its own files (row numbers, by name) and the
// names of its child folders that hold entries. Folder 0 is the root ("").
struct Folder {
    std::string path;
    int parent = -1;
    std::vector<uint32_t> files;
    std::vector<std::string> dirs;
    std::vector<int> dir_ids;  // the folder number of each of `dirs`
};

// The folders of `rows` (sorted by path, as in the index).
std::vector<Folder> plan_folders(const std::vector<Row>& rows);

struct Rules {
    bool trust_mode = true;   // core.filemode
    bool trust_ctime = true;  // core.trustctime
    bool nanoseconds = true;  // the library compares sub-second times
    int32_t index_mtime_s = 0;  // the index file's own time, for racily clean entries
    uint32_t index_mtime_ns = 0;
    bool index_stamped = false;
};

enum class Kind : uint8_t {
    Modified,     // differs for certain
    Uncertain,    // stat data differ (or racily clean): compare the content
    Deleted,
    TypeChange,
    New,          // a name the index does not know (file or link)
    NewFolder,    // a folder the index does not know
};

struct Hit {
    Kind kind;
    uint32_t row = 0;       // for tracked entries
    std::string path;       // for new names
    uint8_t new_mode = 0;   // for Uncertain: 1 regular, 2 link; 4 added when the mode differs
};

struct Outcome {
    std::vector<Hit> hits;
    // Something this scan does not decide (a tracked path that became a folder or a
    // special file, a nested .git in a tracked folder): the caller takes the slow path.
    bool unsupported = false;
    // The tree visibly changed under the scan (a listed name gone, a folder present
    // in one listing and absent in another): the caller scans again.
    bool raced = false;
};

// Scans with up to `threads` threads in all (the caller's included; helpers run on
// the runtime's blocking pool). `root_fd` is the working folder.
Outcome compare(int root_fd, const std::vector<Row>& rows, const std::vector<Folder>& folders, const Rules& rules,
                unsigned threads);

// The sorted names in `dir` (a path relative to `root_fd`), each with whether it is a
// folder, a regular file or link, or something else; "." and ".." left out.
struct Name {
    std::string name;
    enum Type : uint8_t { File, Folder, Other } type;
};
bool list_folder(int root_fd, const std::string& dir, std::vector<Name>& out);

}  // namespace git::scan
