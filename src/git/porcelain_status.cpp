/*
 * Turns NUL-separated status entries into a sorted list of paths with libgit2 status bits. The
 * main loop cuts off one entry at a time, its first letter chooses the layout, and the helpers
 * translate the two state letters and find the path. The first malformed entry ends the parse with
 * an error, so no partial list is returned. Sorting then brings equal paths together for merging.
 */
#include "git/porcelain_status.h"

#include <git2/status.h>

#include <algorithm>

#include <fmt/format.h>

namespace git {

namespace {

// The index half of an entry's two letters.
bool index_bits(char c, unsigned& bits) {
    switch (c) {
        case '.': return true;
        case 'M': bits |= GIT_STATUS_INDEX_MODIFIED; return true;
        case 'T': bits |= GIT_STATUS_INDEX_TYPECHANGE; return true;
        case 'A':
        // A copy has no index bit of its own in libgit2, so its target counts as a new file.
        case 'C': bits |= GIT_STATUS_INDEX_NEW; return true;
        case 'D': bits |= GIT_STATUS_INDEX_DELETED; return true;
        case 'R': bits |= GIT_STATUS_INDEX_RENAMED; return true;
        default: return false;
    }
}

// The working-tree half. "A" is an entry added with intent to add, which libgit2
// reports as new in the index.
bool worktree_bits(char c, unsigned& bits) {
    switch (c) {
        case '.': return true;
        case 'M': bits |= GIT_STATUS_WT_MODIFIED; return true;
        case 'T': bits |= GIT_STATUS_WT_TYPECHANGE; return true;
        case 'D': bits |= GIT_STATUS_WT_DELETED; return true;
        case 'A': bits |= GIT_STATUS_INDEX_NEW; return true;
        case 'R':
        case 'C': bits |= GIT_STATUS_WT_RENAMED; return true;
        default: return false;
    }
}

// The text after `fields` space-separated fields (the entry's kind letter included),
// or nothing when the entry has fewer.
bool path_after(std::string_view entry, int fields, std::string_view& path) {
    size_t at = 0;
    for (int i = 0; i < fields; ++i) {
        size_t space = entry.find(' ', at);
        // A space found right at the start of a field means the field is empty, as with two spaces
        // in a row.
        if (space == std::string_view::npos || space == at) return false;
        at = space + 1;
    }
    // Only the leading fields are split, so spaces in the path survive: with 8 fields, "1 M. N...
    // 100644 100644 100644 a b my file" gives "my file".
    path = entry.substr(at);
    return !path.empty();
}

}  // namespace

util::Expected<BitsList, std::string> parse_porcelain_status(std::string_view text) {
    BitsList all;
    size_t at = 0;
    auto next = [&](std::string_view& field) {
        size_t nul = text.find('\0', at);
        // Every field must end in a NUL; text without one was cut short, and the caller rejects
        // it.
        if (nul == std::string_view::npos) return false;
        field = text.substr(at, nul - at);
        at = nul + 1;
        return true;
    };
    auto bad = [](std::string_view entry) {
        std::string shown(entry.substr(0, 80));
        return util::unexpected(fmt::format("git status gave an entry that cannot be read: \"{}\"", shown));
    };
    while (at < text.size()) {
        std::string_view entry;
        if (!next(entry)) return bad(text.substr(at));
        // Guards the reads of entry[0] and entry[1] here and in the switch below.
        if (entry.size() < 2 || entry[1] != ' ') {
            if (entry.size() >= 1 && entry[0] == '#') continue;
            return bad(entry);
        }
        unsigned bits = 0;
        std::string_view path;
        switch (entry[0]) {
            case '#': continue;
            case '?':
                bits = GIT_STATUS_WT_NEW;
                path = entry.substr(2);
                break;
            case '!':
                bits = GIT_STATUS_IGNORED;
                path = entry.substr(2);
                break;
            case 'u':
                // Ten fields precede the path of an unmerged entry: the kind, the two letters, the
                // submodule state, four modes and three ids.
                if (entry.size() < 4 || !path_after(entry, 10, path)) return bad(entry);
                bits = GIT_STATUS_CONFLICTED;
                break;
            case '1':
            case '2': {
                // The size test comes first because the letters at 2 and 3 and the space at 4 are
                // read directly. Kind 2 has one more field than kind 1, the similarity score.
                if (entry.size() < 5 || entry[4] != ' ' || !index_bits(entry[2], bits) ||
                    !worktree_bits(entry[3], bits) || !path_after(entry, entry[0] == '1' ? 8 : 9, path))
                    return bad(entry);
                // A renamed or copied entry is followed by the path it came from.
                std::string_view from;
                // The old path is not kept but must be consumed, or the next round would take it
                // for an entry.
                if (entry[0] == '2' && (!next(from) || from.empty())) return bad(entry);
                break;
            }
            default: return bad(entry);
        }
        if (path.empty()) return bad(entry);
        // Two dots leave no bits set, and such an entry is left out of the list.
        if (bits) all.push_back({std::string(path), bits});
    }
    std::stable_sort(all.begin(), all.end(), [](const PathBits& a, const PathBits& b) { return a.path < b.path; });
    BitsList merged;
    merged.reserve(all.size());
    for (auto& e : all) {
        // Equal paths are neighbours after the sort, so looking at the last one suffices: "D." and
        // "?" for one path become a single entry with INDEX_DELETED and WT_NEW.
        if (!merged.empty() && merged.back().path == e.path)
            merged.back().bits |= e.bits;
        else
            merged.push_back(std::move(e));
    }
    return merged;
}

}  // namespace git
