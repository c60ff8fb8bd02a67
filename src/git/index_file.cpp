#include "git/index_file.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "sys/read_file.h"

namespace git::index_file {

namespace {

constexpr size_t kHeader = 12;
constexpr size_t kIdSize = 20;
constexpr size_t kStatPart = 40;                   // ten 32-bit numbers
constexpr size_t kFixedPart = kStatPart + kIdSize + 2;  // then the id and the flags
constexpr size_t kMaxFile = size_t{1} << 31;       // larger than any index git writes
constexpr size_t kParallelChecksum = 1 << 20;      // a file this large is summed beside its parse

constexpr uint16_t kAssumeValid = 0x8000;
constexpr uint16_t kExtended = 0x4000;
constexpr uint16_t kStageMask = 0x3000;
constexpr uint16_t kNameMask = 0x0fff;
constexpr uint16_t kSkipWorktree = 0x4000;  // in the extended flags
constexpr uint16_t kIntentToAdd = 0x2000;

uint32_t be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// A path git could have written for a file of a working tree: relative, no empty,
// "." or ".." component and no ".git" in any case. Anything else would let the scan
// look outside the working tree.
bool sound_path(std::string_view p) {
    if (p.empty() || p.back() == '/') return false;
    size_t at = 0;
    while (at <= p.size()) {
        size_t end = p.find('/', at);
        if (end == std::string_view::npos) end = p.size();
        std::string_view c = p.substr(at, end - at);
        if (c.empty() || c == "." || c == "..") return false;
        if (c.size() == 4 && c[0] == '.' && (c[1] | 0x20) == 'g' && (c[2] | 0x20) == 'i' && (c[3] | 0x20) == 't')
            return false;
        at = end + 1;
    }
    return true;
}

// git's variable-length number of the version 4 path compression; false on overflow
// or when it runs past `end`.
bool varint(const unsigned char*& p, const unsigned char* end, size_t& value) {
    if (p == end) return false;
    unsigned char c = *p++;
    uint64_t v = c & 127;
    while (c & 128) {
        v += 1;
        if (v == 0 || (v >> 57) != 0 || p == end) return false;
        c = *p++;
        v = (v << 7) + (c & 127);
    }
    value = static_cast<size_t>(v);
    return true;
}

// A decimal number as git's cache of trees writes it ("-1" allowed when `negative`).
bool decimal(const unsigned char*& p, const unsigned char* end, bool negative, int64_t& value) {
    bool minus = false;
    if (negative && p != end && *p == '-') {
        minus = true;
        ++p;
    }
    const unsigned char* start = p;
    int64_t v = 0;
    while (p != end && *p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        if (v > INT32_MAX) return false;
        ++p;
    }
    if (p == start) return false;
    value = minus ? -v : v;
    return true;
}

// The cache of tree ids: each folder's name, "entries subtrees\n", its id unless
// entries is negative, then its subtrees, depth first. False when malformed.
bool parse_trees(const unsigned char* p, const unsigned char* end, std::unordered_map<std::string, CachedTree>& out) {
    struct Open {
        std::string path;
        int64_t children;
    };
    std::vector<Open> stack;
    bool root = true;
    while (root || !stack.empty()) {
        const unsigned char* nul = static_cast<const unsigned char*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
        if (!nul) return false;
        std::string_view name(reinterpret_cast<const char*>(p), static_cast<size_t>(nul - p));
        p = nul + 1;
        if (root != name.empty() || name.find('/') != std::string_view::npos) return false;
        std::string path = root ? std::string() : stack.back().path + std::string(name) + "/";
        int64_t entries = 0, subtrees = 0;
        if (!decimal(p, end, true, entries) || p == end || *p++ != ' ' || !decimal(p, end, false, subtrees) ||
            p == end || *p++ != '\n')
            return false;
        CachedTree t;
        t.entries = static_cast<int32_t>(entries < 0 ? -1 : entries);
        if (entries >= 0) {
            if (static_cast<size_t>(end - p) < kIdSize) return false;
            std::memcpy(t.id.data(), p, kIdSize);
            p += kIdSize;
        }
        if (!out.emplace(path, t).second) return false;
        if (!root) --stack.back().children;
        root = false;
        stack.push_back({std::move(path), subtrees});
        while (!stack.empty() && stack.back().children == 0) stack.pop_back();
    }
    return p == end;
}

bool checksum_matches(std::string_view bytes) {
    const auto* trailer = reinterpret_cast<const unsigned char*>(bytes.data() + bytes.size() - kIdSize);
    // An index written with index.skipHash carries no checksum; git reads it as it is.
    if (std::all_of(trailer, trailer + kIdSize, [](unsigned char c) { return c == 0; })) return true;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size() - kIdSize, digest, &len, EVP_sha1(), nullptr) != 1 || len != kIdSize)
        return false;
    return std::memcmp(digest, trailer, kIdSize) == 0;
}


Outcome parse_into(std::string_view bytes, IndexFile& out, bool verify) {
    if (bytes.size() < kHeader + kIdSize || bytes.size() > kMaxFile) return Outcome::Corrupt;
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = begin + bytes.size() - kIdSize;
    if (std::memcmp(begin, "DIRC", 4) != 0) return Outcome::Corrupt;
    out.version = be32(begin + 4);
    if (out.version < 2 || out.version > 4) return Outcome::Refused;
    if (verify && !checksum_matches(bytes)) return Outcome::Corrupt;
    const uint32_t count = be32(begin + 8);
    if (count > static_cast<size_t>(end - begin) / kFixedPart) return Outcome::Corrupt;
    out.rows.reserve(count);
    out.ids.reserve(count);

    const unsigned char* p = begin + kHeader;
    std::string previous;  // the path before, which version 4 paths start from
    uint16_t previous_stage = 0;
    Outcome refusal = Outcome::Read;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* entry = p;
        if (static_cast<size_t>(end - p) < kFixedPart) return Outcome::Corrupt;
        scan::Row r;
        r.ctime_s = static_cast<int32_t>(be32(p));
        r.ctime_ns = be32(p + 4);
        r.mtime_s = static_cast<int32_t>(be32(p + 8));
        r.mtime_ns = be32(p + 12);
        r.ino = be32(p + 20);
        r.mode = be32(p + 24);
        r.uid = be32(p + 28);
        r.gid = be32(p + 32);
        r.size = be32(p + 36);
        Oid id;
        std::memcpy(id.data(), p + kStatPart, kIdSize);
        const uint16_t flags = be16(p + kStatPart + kIdSize);
        p += kFixedPart;
        uint16_t extended = 0;
        if (flags & kExtended) {
            if (out.version < 3 || end - p < 2) return Outcome::Corrupt;
            extended = be16(p);
            p += 2;
            if (extended & ~(kSkipWorktree | kIntentToAdd)) return Outcome::Corrupt;
        }

        std::string path;
        if (out.version == 4) {
            size_t strip = 0;
            if (!varint(p, end, strip) || strip > previous.size()) return Outcome::Corrupt;
            const auto* nul = static_cast<const unsigned char*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
            if (!nul) return Outcome::Corrupt;
            path.reserve(previous.size() - strip + static_cast<size_t>(nul - p));
            path.assign(previous, 0, previous.size() - strip);
            path.append(reinterpret_cast<const char*>(p), static_cast<size_t>(nul - p));
            p = nul + 1;
            if ((flags & kNameMask) != kNameMask && path.size() != (flags & kNameMask)) return Outcome::Corrupt;
        } else {
            size_t len = flags & kNameMask;
            if (len == kNameMask) {
                const auto* nul = static_cast<const unsigned char*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
                if (!nul) return Outcome::Corrupt;
                len = static_cast<size_t>(nul - p);
            }
            if (static_cast<size_t>(end - p) < len || std::memchr(p, 0, len)) return Outcome::Corrupt;
            path.assign(reinterpret_cast<const char*>(p), len);
            // Padded with NULs to a multiple of eight bytes, at least one.
            size_t size = (static_cast<size_t>(p - entry) + len + 8) & ~size_t{7};
            if (static_cast<size_t>(end - entry) < size) return Outcome::Corrupt;
            p = entry + size;
        }
        const uint32_t type = r.mode & 0170000u;
        // A folder entry of a sparse index ("dir/") or an entry of a split index that
        // replaces one of its shared index (no name): never looked at, as the index is
        // refused.
        const bool refused_entry = type == 0040000u || path.empty();
        if (refused_entry)
            refusal = Outcome::Refused;
        else if (!sound_path(path))
            return Outcome::Corrupt;
        const uint16_t stage = flags & kStageMask;
        if (!refused_entry && !out.rows.empty() && !(out.rows.back().path < path)) {
            // The stages of a conflicted path follow each other in order; anything
            // else out of order is damage.
            if (out.rows.back().path != path || previous_stage == 0 || stage <= previous_stage) return Outcome::Corrupt;
        }
        previous_stage = stage;
        if (stage || (extended & kIntentToAdd) || type == 0040000u) refusal = Outcome::Refused;
        else if (r.mode != 0100644u && r.mode != 0100755u && r.mode != 0120000u && r.mode != 0160000u)
            return Outcome::Corrupt;
        r.unchanged_by_flag = (flags & kAssumeValid) || (extended & kSkipWorktree);
        if (out.version == 4) previous = path;
        r.path = std::move(path);
        out.rows.push_back(std::move(r));
        out.ids.push_back(id);
    }

    bool trees_read = false;
    while (p != end) {
        if (end - p < 8) return Outcome::Corrupt;
        const char* sig = reinterpret_cast<const char*>(p);
        const uint32_t size = be32(p + 4);
        p += 8;
        if (size > static_cast<size_t>(end - p)) return Outcome::Corrupt;
        if (std::memcmp(sig, "TREE", 4) == 0 && !trees_read) {
            trees_read = true;
            // git drops a cache it cannot read and goes on without it.
            if (!parse_trees(p, p + size, out.trees)) out.trees.clear();
        } else if (sig[0] < 'A' || sig[0] > 'Z') {
            // A split index ("link"), a sparse one ("sdir") or any other extension
            // a reader must understand.
            refusal = Outcome::Refused;
        }
        p += size;
    }
    return refusal;
}

// The checksum of one file, computed by whichever thread comes first.
struct ChecksumJob {
    explicit ChecksumJob(std::string b) : bytes(std::move(b)) {}
    const std::string bytes;
    std::atomic<bool> claimed{false};
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool matches = false;

    // Computes it unless another thread took it.
    void run() {
        if (claimed.exchange(true)) return;
        bool m = checksum_matches(bytes);
        std::lock_guard lock(mu);
        matches = m;
        done = true;
        cv.notify_all();
    }
    bool result() {
        run();
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return done; });  // for a thread that has started: never long
        return matches;
    }
};

}  // namespace

Outcome parse(std::string_view bytes, IndexFile& out) {
    out = IndexFile{};
    Outcome o = parse_into(bytes, out, true);
    if (o != Outcome::Read) out = IndexFile{};
    return o;
}

Outcome read(const std::string& path, IndexFile& out, const Spawn& spawn) {
    out = IndexFile{};
    auto bytes = sys::read_regular_file(path, kMaxFile);
    if (!bytes) return Outcome::Corrupt;
    if (!spawn || bytes->size() < kParallelChecksum) return parse(*bytes, out);
    auto job = std::make_shared<ChecksumJob>(std::move(*bytes));
    spawn([job] { job->run(); });
    Outcome o = parse_into(job->bytes, out, false);
    if (o == Outcome::Read && !job->result()) o = Outcome::Corrupt;
    if (o != Outcome::Read) out = IndexFile{};
    return o;
}

}  // namespace git::index_file
