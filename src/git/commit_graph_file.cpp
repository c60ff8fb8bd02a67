/*
 * Reads a repository's commit-graph, a lone file or a chain of layers, and answers lookups of ids,
 * parents, times and generations by position. Positions run on through the layers, each layer
 * starting where the one beneath it ended. Parsing checks the tables of each layer and then the
 * parent edges of the whole graph; the accessors rely on those checks and test no bounds
 * themselves, so they need a successful parse and a position below the total. Layers keep pointers
 * into the parsed bytes, which must stay mapped while the graph is used.
 */
#include "git/commit_graph_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

#include "sys/read_file.h"
#include "util/hex.h"

namespace git::walk {

namespace {

constexpr size_t kHash = GIT_OID_RAWSZ;  // SHA-1, the one hash this library reads
constexpr size_t kHeader = 8;
constexpr size_t kTocRow = 12;
constexpr size_t kRecord = kHash + 16;  // tree, two parents, level and time
// Stands for an absent parent in a record, so real positions must stay below it; parse_layer
// refuses a total that reaches it.
constexpr uint32_t kNoParent = 0x70000000;
// In a second parent it marks an index into the edge list, in an edge the last parent of its list,
// and in a date offset an index into the overflow table.
constexpr uint32_t kHighBit = 0x80000000;
constexpr size_t kMaxLayers = 512;
// A line is 40 hex digits and a newline, so 512 layers take 512 * 41 = 20992 bytes.
constexpr size_t kMaxChainFile = kMaxLayers * (2 * kHash + 1);

// Four letters and the closing NUL make the array of five; "OIDF" becomes 0x4F494446, the value
// be32 reads from the file.
constexpr uint32_t chunk_id(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

inline uint32_t be32(const unsigned char* p) {
    // Copied instead of cast, because a field in the file need not be aligned for its type.
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    return v;
}
inline uint64_t be64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// a < b, as ids sort; most differ in their first eight bytes.
bool id_below(const unsigned char* a, const unsigned char* b) {
    // Read as big-endian numbers, the eight bytes compare in the same order as memcmp would give.
    const uint64_t x = be64(a), y = be64(b);
    if (x != y) return x < y;
    return std::memcmp(a + 8, b + 8, kHash - 8) < 0;
}

}  // namespace

// Answers null when the graph is good, else a text saying what is wrong. `names` is empty for a
// lone file; a chain needs one name per layer, even a chain of one.
const char* CommitGraphFile::parse(const std::vector<std::string_view>& layers, const std::vector<GraphHash>& names) {
    layers_.clear();
    total_ = 0;
    corrected_dates_ = false;
    const char* wrong = nullptr;
    if (layers.empty()) wrong = "no layers";
    else if (layers.size() > kMaxLayers) wrong = "too many layers";
    else if ((layers.size() > 1 || !names.empty()) && names.size() != layers.size()) wrong = "a layer without a name";
    // Lowest layer first: each takes its base from the total of those before it.
    for (size_t i = 0; !wrong && i < layers.size(); ++i) wrong = parse_layer(layers[i], i, names);
    if (!wrong) {
        // Corrected dates order a walk better, but only a chain that has them throughout
        // can compare them.
        corrected_dates_ = std::all_of(layers_.begin(), layers_.end(), [](const Layer& l) { return l.dates; });
        // Must follow the choice of corrected dates, because generation_in computes by it.
        wrong = check_edges();
    }
    // A refused graph is left empty, without the layers that passed before the fault was found.
    if (wrong) {
        layers_.clear();
        total_ = 0;
        corrected_dates_ = false;
    }
    return wrong;
}

const char* CommitGraphFile::parse_layer(std::string_view bytes, size_t index, const std::vector<GraphHash>& names) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    // Header, closing row of the contents and trailing hash: 8 + 12 + 20 = 40 bytes at least. This
    // also keeps the header reads below in bounds.
    if (size < kHeader + kTocRow + kHash) return "too short";
    if (std::memcmp(p, "CGPH", 4) != 0) return "not a commit-graph";
    if (p[4] != 1) return "an unknown version";
    if (p[5] != 1) return "not SHA-1";
    const size_t chunks = p[6];
    const size_t bases = p[7];
    // The lowest layer has no bases, the third has two.
    if (bases != index) return "a base count unlike its place in the chain";
    if (!names.empty() && std::memcmp(p + size - kHash, names[index].data(), kHash) != 0)
        return "a trailing hash unlike its name";

    // The table of contents: chunk ids, and offsets that run from its end to the trailer.
    const size_t toc_end = kHeader + (chunks + 1) * kTocRow;
    if (toc_end + kHash > size) return "a table of contents past the end";
    struct Chunk {
        uint32_t id;
        const unsigned char* at;
        uint64_t size;
    };
    std::vector<Chunk> table;
    uint64_t prev = toc_end;
    for (size_t i = 0; i < chunks; ++i) {
        const unsigned char* row = p + kHeader + i * kTocRow;
        const uint32_t id = be32(row);
        const uint64_t at = be64(row + 4);
        // A chunk's length is not stored: it ends where the next row's offset points, and for the
        // last chunk that is the closing row.
        const uint64_t next = be64(row + kTocRow + 4);
        if (id == 0) return "a chunk without an id";
        if (at < prev || next < at || next > size - kHash) return "a chunk out of place";
        for (const Chunk& c : table)
            if (c.id == id) return "a chunk twice";
        table.push_back({id, p + at, next - at});
        prev = next;
    }
    if (be32(p + kHeader + chunks * kTocRow) != 0) return "no end to the table of contents";
    auto chunk = [&](uint32_t id) -> const Chunk* {
        for (const Chunk& c : table)
            if (c.id == id) return &c;
        return nullptr;
    };

    Layer l;
    l.base = total_;
    const Chunk* fanout = chunk(chunk_id("OIDF"));
    if (!fanout || fanout->size != 256 * 4) return "no fanout";
    l.fanout = fanout->at;
    for (size_t b = 1; b < 256; ++b)
        if (be32(l.fanout + 4 * b) < be32(l.fanout + 4 * (b - 1))) return "a fanout out of order";
    // The last fanout entry counts the ids whose first byte is at most 255, which is all of them.
    l.count = be32(l.fanout + 4 * 255);
    // Summed in 64 bits so that it cannot wrap. Positions below kNoParent also leave the high bit
    // free for use as a mark.
    if (uint64_t(l.base) + l.count >= kNoParent) return "too many commits";

    const Chunk* ids = chunk(chunk_id("OIDL"));
    if (!ids || ids->size != uint64_t(l.count) * kHash) return "an id list of the wrong size";
    l.ids = ids->at;
    // Every id in its fanout bucket, and each above the one before.
    for (uint32_t b = 0, j = 0; b < 256; ++b) {
        // `j` carries on from bucket to bucket: entries 2, 2, 5 put ids 0 and 1 in bucket 0, none
        // in bucket 1 and ids 2 to 4 in bucket 2. The last end is the layer's count, so every id
        // is visited.
        for (const uint32_t end = be32(l.fanout + 4 * b); j < end; ++j) {
            const unsigned char* id = l.ids + size_t(j) * kHash;
            if (id[0] != b) return "an id outside its fanout bucket";
            if (j > 0 && !id_below(id - kHash, id)) return "ids out of order";
        }
    }

    const Chunk* data = chunk(chunk_id("CDAT"));
    if (!data || data->size != uint64_t(l.count) * kRecord) return "commit data of the wrong size";
    l.data = data->at;
    if (const Chunk* edges = chunk(chunk_id("EDGE"))) {
        if (edges->size % 4 != 0 || edges->size / 4 >= kHighBit) return "an edge list of the wrong size";
        l.edges = edges->at;
        l.edge_count = static_cast<uint32_t>(edges->size / 4);
    }
    if (const Chunk* dates = chunk(chunk_id("GDA2"))) {
        if (dates->size != uint64_t(l.count) * 4) return "generation data of the wrong size";
        l.dates = dates->at;
        if (const Chunk* overflow = chunk(chunk_id("GDO2"))) {
            if (overflow->size % 8 != 0 || overflow->size / 8 >= kHighBit)
                return "generation overflow of the wrong size";
            l.overflow = overflow->at;
            l.overflow_count = static_cast<uint32_t>(overflow->size / 8);
        }
        // Done once here so that generation_in can index the overflow table without a test.
        for (uint32_t i = 0; i < l.count; ++i) {
            const uint32_t offset = be32(l.dates + size_t(i) * 4);
            if ((offset & kHighBit) && (offset & ~kHighBit) >= l.overflow_count)
                return "a generation overflow out of range";
        }
    }
    const Chunk* base = chunk(chunk_id("BASE"));
    if (bases > 0) {
        if (!base || base->size != bases * kHash) return "a base list of the wrong size";
        // `names[i]` exists, because `bases` equals `index` and parse demands a name for every
        // layer of a chain.
        for (size_t i = 0; i < bases; ++i)
            if (std::memcmp(base->at + i * kHash, names[i].data(), kHash) != 0) return "a base unlike the chain";
    } else if (base) {
        return "a base list without bases";
    }
    // The total grows only once the layer has passed, and becomes the base of the next layer.
    total_ = l.base + l.count;
    layers_.push_back(l);
    return nullptr;
}

// The level is the top 30 bits of the first word, and its low two bits are the top of a 34-bit
// time. A word of 13 gives level 3 and a time of 1 << 32 plus the second word. With corrected
// dates the generation is that time plus the stored offset.
inline uint64_t CommitGraphFile::generation_in(const Layer& l, size_t i) const {
    const unsigned char* r = l.data + i * kRecord + kHash + 8;
    if (!corrected_dates_) return be32(r) >> 2;
    const uint64_t time = uint64_t(be32(r) & 3) << 32 | be32(r + 4);
    const uint32_t offset = be32(l.dates + i * 4);
    // The overflow index was checked when the graph was read.
    const uint64_t add = (offset & kHighBit) ? be64(l.overflow + size_t(offset & ~kHighBit) * 8) : offset;
    // Compared by subtraction, as the sum itself could wrap. Too large a sum becomes kInfinite,
    // which check_edges refuses.
    return add > kInfinite - time ? kInfinite : time + add;
}

// Every parent a position in its commit's layer or beneath it, an octopus's list inside
// the edges, and (as a walk stops early by generations) each parent's generation below
// its child's, none reaching that of commits outside the graph. Generations are worked
// out in one pass first, for parents lie anywhere in the file.
const char* CommitGraphFile::check_edges() const {
    // Left uninitialised: the layers cover every position up to the total, so the first loop fills
    // each entry before one is read.
    const auto generations = std::make_unique_for_overwrite<uint64_t[]>(total_);
    for (const Layer& l : layers_)
        for (uint32_t i = 0; i < l.count; ++i) {
            const uint64_t g = generation_in(l, i);
            if (g == kInfinite) return "a generation out of range";
            generations[l.base + i] = g;
        }
    for (const Layer& l : layers_) {
        // The end of this layer, not of the graph, so a commit cannot name a parent in a layer
        // above its own.
        const uint32_t limit = l.base + l.count;
        for (uint32_t i = 0; i < l.count; ++i) {
            // The first parents of the records ahead are fetched while this one is checked.
            if (i + 16 < l.count) {
                const uint32_t ahead = be32(l.data + size_t(i + 16) * kRecord + kHash);
                // The range test also skips a root, whose kNoParent lies above every limit.
                if (ahead < limit) __builtin_prefetch(&generations[ahead]);
            }
            const uint64_t g = generations[l.base + i];
            // The range is tested first, as it guards the array read. A generation strictly below
            // the child's also rules out cycles.
            auto fits = [&](uint32_t parent) { return parent < limit && generations[parent] < g; };
            const unsigned char* r = l.data + size_t(i) * kRecord + kHash;
            const uint32_t first = be32(r), second = be32(r + 4);
            if (first == kNoParent) {
                if (second != kNoParent) return "a second parent without a first";
                continue;
            }
            if (first >= limit) return "a parent out of range";
            if (!fits(first)) return "a generation not above its parent's";
            if (second == kNoParent) continue;
            if (!(second & kHighBit)) {
                if (second >= limit) return "a parent out of range";
                if (!fits(second)) return "a generation not above its parent's";
                continue;
            }
            // A second parent of 0x80000005 starts at edge 5 and runs to the first entry with the
            // high bit set. The bound is tested before each read, so a list without an end is
            // refused.
            for (uint32_t e = second & ~kHighBit;; ++e) {
                if (e >= l.edge_count) return "an edge list out of range";
                const uint32_t v = be32(l.edges + size_t(e) * 4);
                if ((v & ~kHighBit) >= limit) return "a parent out of range";
                if (!fits(v & ~kHighBit)) return "a generation not above its parent's";
                if (v & kHighBit) break;
            }
        }
    }
    return nullptr;
}

// Searches from the top layer down. With bases 0, 100 and 130, position 110 falls in the middle
// layer. The lowest base is 0, which ends the loop; an empty graph has no layer to answer with.
const CommitGraphFile::Layer& CommitGraphFile::layer_of(uint32_t pos) const {
    size_t k = layers_.size() - 1;
    while (pos < layers_[k].base) --k;
    return layers_[k];
}

// Binary search in each layer, within the bucket of the id's first byte: for byte 2 and fanout
// entries 2, 2, 5 only ids 2 to 4 are searched. The result counts from the start of the whole
// graph, and an empty graph gives kAbsent.
uint32_t CommitGraphFile::find(const git_oid& id) const {
    for (size_t k = layers_.size(); k-- > 0;) {
        const Layer& l = layers_[k];
        const unsigned b = id.id[0];
        uint32_t lo = b == 0 ? 0 : be32(l.fanout + 4 * (b - 1));
        uint32_t hi = be32(l.fanout + 4 * b);
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            const int c = std::memcmp(l.ids + size_t(mid) * kHash, id.id, kHash);
            if (c == 0) return l.base + mid;
            if (c < 0) lo = mid + 1;
            else hi = mid;
        }
    }
    return kAbsent;
}

git_oid CommitGraphFile::id(uint32_t pos) const {
    const Layer& l = layer_of(pos);
    git_oid out;
    std::memcpy(out.id, l.ids + size_t(pos - l.base) * kHash, kHash);
    return out;
}

uint64_t CommitGraphFile::time(uint32_t pos) const {
    const Layer& l = layer_of(pos);
    const unsigned char* r = l.data + size_t(pos - l.base) * kRecord + kHash + 8;
    return uint64_t(be32(r) & 3) << 32 | be32(r + 4);
}

uint64_t CommitGraphFile::generation(uint32_t pos) const {
    const Layer& l = layer_of(pos);
    return generation_in(l, pos - l.base);
}

// Appends to `out` without clearing it, the first parent first; a root adds nothing.
void CommitGraphFile::parents(uint32_t pos, std::vector<uint32_t>& out) const {
    const Layer& l = layer_of(pos);
    const unsigned char* r = l.data + size_t(pos - l.base) * kRecord + kHash;
    const uint32_t first = be32(r), second = be32(r + 4);
    if (first == kNoParent) return;
    out.push_back(first);
    if (second == kNoParent) return;
    if (!(second & kHighBit)) {
        out.push_back(second);
        return;
    }
    // No bound is needed here, because check_edges has followed the same list to its end.
    for (uint32_t e = second & ~kHighBit;; ++e) {
        const uint32_t v = be32(l.edges + size_t(e) * 4);
        out.push_back(v & ~kHighBit);
        if (v & kHighBit) return;
    }
}

namespace {

GraphFilesStamp::File stamp_of(const std::filesystem::path& path) {
    struct stat st {};
    GraphFilesStamp::File f;
    // A failed stat, whatever its cause, gives the stamp as it was made, with nothing filled in.
    if (::stat(path.c_str(), &st) != 0) return f;
    f.exists = true;
    f.device = st.st_dev;
    f.inode = st.st_ino;
    f.size = st.st_size;
    f.modified_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return f;
}

bool parse_hash(std::string_view hex, GraphHash& out) {
    // Exactly 40 digits. A bad digit further on leaves `out` partly written, so it counts only
    // when the answer is true.
    if (hex.size() != 2 * kHash) return false;
    for (size_t i = 0; i < kHash; ++i) {
        const int hi = util::hex_value(hex[2 * i]), lo = util::hex_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

}  // namespace

// Both files are stamped because load_commit_graph turns to the chain when the lone file is
// absent.
GraphFilesStamp stamp_graph_files(const std::filesystem::path& objects) {
    return {stamp_of(objects / "info/commit-graph"), stamp_of(objects / "info/commit-graphs/commit-graph-chain")};
}

// Gives either a fully checked graph together with the files it points into, or nothing.
std::optional<LoadedCommitGraph> load_commit_graph(const std::filesystem::path& objects) {
    LoadedCommitGraph loaded;
    std::vector<GraphHash> names;
    auto lone = sys::MappedFile::open(objects / "info/commit-graph");
    if (lone) {
        loaded.files.push_back(std::move(*lone));
    } else {
        // Only a missing lone file leads on to the chain; another error ends the load.
        if (lone.error() != ENOENT) return std::nullopt;
        const std::filesystem::path folder = objects / "info/commit-graphs";
        auto chain = sys::read_regular_file(folder / "commit-graph-chain", kMaxChainFile);
        if (!chain) return std::nullopt;
        std::string_view rest = *chain;
        while (!rest.empty()) {
            const size_t nl = rest.find('\n');
            // Each line needs its newline, so a chain file cut short is refused.
            if (nl == std::string_view::npos) return std::nullopt;
            const std::string_view line = rest.substr(0, nl);
            GraphHash h;
            if (!parse_hash(line, h)) return std::nullopt;
            rest.remove_prefix(nl + 1);
            names.push_back(h);
            // The line has passed parse_hash, so only 40 hex digits go into the file name.
            auto layer = sys::MappedFile::open(folder / ("graph-" + std::string(line) + ".graph"));
            if (!layer) return std::nullopt;
            loaded.files.push_back(std::move(*layer));
        }
        if (names.empty()) return std::nullopt;
    }
    std::vector<std::string_view> layers;
    for (const auto& f : loaded.files) layers.push_back(f.bytes());
    // A non-null answer is the text of a fault. For a lone file `names` is empty, so its trailing
    // hash is compared with nothing.
    if (loaded.graph.parse(layers, names)) return std::nullopt;
    return loaded;
}

}  // namespace git::walk
