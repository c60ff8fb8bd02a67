/*
 * Reads the parent ids and committer time straight from a raw commit's bytes. Both entry points
 * step over the fixed-width tree and parent lines, then hand the rest to one shared helper for the
 * time. The full parser checks each id on the way; the time-only one skips by length and relies on
 * the caller for sound lines.
 */
#include "git/commit_header.h"
#include "util/hex.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace git::walk {

namespace {

bool parse_hex_id(const char* p, git_oid& out) {
    for (size_t i = 0; i < GIT_OID_RAWSZ; ++i) {
        int hi = util::hex_value(p[2 * i]), lo = util::hex_value(p[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.id[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

// The number after the last '>' of the committer line that follows the author line; a
// negative number wraps, as git's unsigned timestamps do.
uint64_t committer_time(const char* p, const char* end) {
    if (end - p <= 6 || std::memcmp(p, "author", 6) != 0) return 0;
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!nl) return 0;
    p = nl + 1;
    if (end - p <= 9 || std::memcmp(p, "committer", 9) != 0) return 0;
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!eol) return 0;
    // Searching back from the line's end finds the last '>', so one inside the name does no harm.
    const char* at = eol;
    while (at > p && at[-1] != '>') --at;
    if (at == p) return 0;
    while (at < eol && (*at == ' ' || *at == '\t')) ++at;
    if (at == eol || (!(*at >= '0' && *at <= '9') && *at != '-')) return 0;
    // The view has no terminating zero, which strtoumax needs, hence the bounded copy. From
    // "1700000000 +0100" it reads 1700000000 and stops at the space.
    const std::string digits(at, static_cast<size_t>(std::min<std::ptrdiff_t>(eol - at, 64)));
    return static_cast<uint64_t>(std::strtoumax(digits.c_str(), nullptr, 10));
}

}  // namespace

const char* parse_commit_header(std::string_view raw, CommitHeader& out) {
    out.parents.clear();
    out.time = 0;
    const char* p = raw.data();
    const char* end = p + raw.size();
    // "tree <hex>\n", then one "parent <hex>\n" line for each parent.
    git_oid id;
    // 46 is "tree " (5), 40 hex digits and the newline; the id is decoded only to check it.
    if (raw.size() < 46 || std::memcmp(p, "tree ", 5) != 0 || p[45] != '\n' || !parse_hex_id(p + 5, id))
        return "no tree";
    p += 46;
    while (end - p > 48 && std::memcmp(p, "parent ", 7) == 0) {
        if (p[47] != '\n' || !parse_hex_id(p + 7, id)) return "a parent is not an object id";
        out.parents.push_back(id);
        p += 48;
    }
    // A time that cannot be read stays 0 and is not an error.
    out.time = committer_time(p, end);
    return nullptr;
}

uint64_t parse_commit_time(std::string_view raw) {
    if (raw.size() < 46) return 0;
    const char* p = raw.data() + 46;
    const char* end = raw.data() + raw.size();
    while (end - p > 48 && std::memcmp(p, "parent ", 7) == 0) p += 48;
    return committer_time(p, end);
}

}  // namespace git::walk
