#include "git/staged_changes.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "git/handles.h"

namespace git {

namespace {

constexpr int kMaxDepth = 1000;  // folders deeper than this are left to the library

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && std::memcmp(s.data(), prefix.data(), prefix.size()) == 0;
}

class Walk {
public:
    Walk(git_repository* repo, const index_file::IndexFile& index) : repo_(repo), ix_(index) {}

    // Compares the folder `tree` (at `prefix`, "" or ending in '/') with the index
    // entries from the current one on that lie beneath it.
    bool folder(const git_tree* tree, const std::string& prefix, int depth) {
        if (depth > kMaxDepth) return false;
        const auto& rows = ix_.rows;
        std::string key, last;
        const size_t n = tree ? git_tree_entrycount(tree) : 0;
        for (size_t k = 0; k < n; ++k) {
            const git_tree_entry* te = git_tree_entry_byindex(tree, k);
            const git_filemode_t mode = git_tree_entry_filemode_raw(te);
            const bool dir = mode == GIT_FILEMODE_TREE;
            if (!dir && mode != GIT_FILEMODE_BLOB && mode != GIT_FILEMODE_BLOB_EXECUTABLE && mode != GIT_FILEMODE_LINK &&
                mode != GIT_FILEMODE_COMMIT)
                return false;  // a mode git no longer writes
            key.assign(prefix).append(git_tree_entry_name(te));
            if (dir) key += '/';
            if (!last.empty() && !(last < key)) return false;  // a tree out of order
            last = key;
            // Index entries sorted before this name are new.
            while (i_ < rows.size() && starts_with(rows[i_].path, prefix) && rows[i_].path < key)
                if (!add(i_++, GIT_STATUS_INDEX_NEW)) return false;
            if (dir) {
                if (cached(key, git_tree_entry_id(te))) continue;
                Tree sub;
                if (git_tree_lookup(out(sub), repo_, git_tree_entry_id(te)) < 0) {
                    git_error_clear();
                    return false;
                }
                if (!folder(sub.get(), key, depth + 1)) return false;
            } else if (i_ < rows.size() && rows[i_].path == key) {
                if (!compare(i_++, mode, git_tree_entry_id(te))) return false;
            } else {
                if (mode == GIT_FILEMODE_COMMIT) return false;  // a submodule removed
                out_.push_back({key, GIT_STATUS_INDEX_DELETED});
            }
        }
        while (i_ < rows.size() && starts_with(rows[i_].path, prefix))
            if (!add(i_++, GIT_STATUS_INDEX_NEW)) return false;
        return true;
    }

    BitsList take() { return std::move(out_); }

private:
    bool add(size_t row, unsigned bits) {
        if ((ix_.rows[row].mode & 0170000u) == 0160000u) return false;  // a submodule
        out_.push_back({ix_.rows[row].path, bits});
        return true;
    }

    bool compare(size_t row, git_filemode_t mode, const git_oid* id) {
        const uint32_t m = ix_.rows[row].mode;
        const bool same_id = std::memcmp(ix_.ids[row].data(), id->id, 20) == 0;
        // A submodule counts only when it points at the same commit; anything else
        // about submodules is the library's to judge.
        if (m == 0160000u || mode == GIT_FILEMODE_COMMIT) return m == static_cast<uint32_t>(mode) && same_id;
        if ((m & 0170000u) != (static_cast<uint32_t>(mode) & 0170000u))
            out_.push_back({ix_.rows[row].path, GIT_STATUS_INDEX_TYPECHANGE});
        else if (m != static_cast<uint32_t>(mode) || !same_id)
            out_.push_back({ix_.rows[row].path, GIT_STATUS_INDEX_MODIFIED});
        return true;
    }

    // Whether the index caches this folder's tree id as `id`: then its entries, as
    // many as the cache counts, are HEAD's and need no look. The count must cover
    // exactly the entries beneath the folder, or the cache is not used.
    bool cached(const std::string& dir, const git_oid* id) {
        auto it = ix_.trees.find(dir);
        if (it == ix_.trees.end() || it->second.entries <= 0 || std::memcmp(it->second.id.data(), id->id, 20) != 0)
            return false;
        const auto& rows = ix_.rows;
        const size_t count = static_cast<size_t>(it->second.entries);
        if (i_ + count > rows.size() || !starts_with(rows[i_].path, dir) || !starts_with(rows[i_ + count - 1].path, dir) ||
            (i_ + count < rows.size() && starts_with(rows[i_ + count].path, dir)))
            return false;
        i_ += count;
        return true;
    }

    git_repository* repo_;
    const index_file::IndexFile& ix_;
    size_t i_ = 0;
    BitsList out_;
};

}  // namespace

std::optional<BitsList> staged_changes(git_repository* repo, const git_tree* head, const index_file::IndexFile& index) {
    Walk walk(repo, index);
    if (!walk.folder(head, "", 0)) return std::nullopt;
    BitsList list = walk.take();
    if (!std::is_sorted(list.begin(), list.end(), [](const PathBits& a, const PathBits& b) { return a.path < b.path; }))
        std::sort(list.begin(), list.end(), [](const PathBits& a, const PathBits& b) { return a.path < b.path; });
    return list;
}

}  // namespace git
