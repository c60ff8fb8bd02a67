// The index reader against indexes the git program writes (every field checked with
// `git ls-files`), and against hand-made files for what git never writes.
#include <openssl/evp.h>

#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "git/commit.h"
#include "git/index_file.h"
#include "git_fixture.h"

using namespace gitfixture;
namespace ixf = git::index_file;

namespace {

std::string hex(const ixf::Oid& id) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : id) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

ixf::Outcome read_index(const fs::path& repo, ixf::IndexFile& out) {
    return ixf::read((repo / ".git/index").string(), out);
}

// What `git ls-files -s -v --debug` says of each entry, in the reader's terms.
std::map<std::string, std::string> git_entries(const fs::path& repo) {
    // quotepath is off so that `é` comes out as its own bytes rather than as quoted octal, and the
    // paths can be compared with the reader's.
    std::istringstream in(git_cli(repo, "-c core.quotepath=false ls-files -s -v --debug"));
    std::map<std::string, std::string> out;
    std::string line, path;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // A line that starts with a tag opens an entry; the indented --debug lines after it belong
        // to the path last seen.
        if (line[0] != ' ') {  // "T mode id stage\tpath"
            size_t tab = line.find('\t');
            path = line.substr(tab + 1);
            std::string tag = line.substr(0, 1);
            // In `H 100644 id stage`, with a 40-digit id, the mode is at 2 to 7 and the id at 9 to
            // 48.
            std::string mode = line.substr(2, 6), id = line.substr(9, 40);
            // With -v a lowercase tag means assume-unchanged and S means skip-worktree, s being
            // both; the reader folds the two into one field, unchanged_by_flag.
            bool flagged = tag == "h" || tag == "S" || tag == "s";
            out[path] = mode + " " + id + (flagged ? " flagged" : "");
            continue;
        }
        out[path] += " |" + line.substr(2);
    }
    return out;
}

std::map<std::string, std::string> our_entries(const ixf::IndexFile& f) {
    std::map<std::string, std::string> out;
    for (size_t i = 0; i < f.rows.size(); ++i) {
        const auto& r = f.rows[i];
        char mode[8];
        std::snprintf(mode, sizeof mode, "%06o", r.mode);
        std::string s = std::string(mode) + " " + hex(f.ids[i]) + (r.unchanged_by_flag ? " flagged" : "");
        s += " |ctime: " + std::to_string(r.ctime_s) + ":" + std::to_string(r.ctime_ns);
        s += " |mtime: " + std::to_string(r.mtime_s) + ":" + std::to_string(r.mtime_ns);
        // git prints uid and gid on one line with a tab between them, hence the tab here where the
        // other fields have a bar.
        s += " |ino: " + std::to_string(r.ino) + " |uid: " + std::to_string(r.uid) + "\tgid: " + std::to_string(r.gid);
        s += " |size: " + std::to_string(r.size);
        out[r.path] = s;
    }
    return out;
}

// git's --debug lines without the two fields the reader does not keep (the device,
// the in-memory flags).
std::map<std::string, std::string> without_dev_and_flags(std::map<std::string, std::string> m) {
    // dev leads its line and ino follows, so the tab after dev goes too; flags ends the size line,
    // so the tab before it goes.
    static const std::regex dropped("dev: [0-9]+\t|\tflags: [0-9a-f]+");
    for (auto& [path, s] : m) s = std::regex_replace(s, dropped, "");
    return m;
}

void put_file(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    write_text(p, content);
}

class IndexFile : public GitTest {};

}  // namespace

// Versions 2, 3 and 4 as git writes them: every path, mode, id, flag and stat field.
TEST_F(IndexFile, ReadsWhatGitWrites) {
    struct Case {
        const char* name;
        int version;
        bool skip_worktree;  // git writes version 3 only when an entry needs its flags
    };
    const Case cases[] = {{"version 2", 2, false}, {"version 3", 3, true}, {"version 4", 4, true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto repo = make_repo("v" + std::to_string(n++));
        const std::string long_name(250, 'n');
        // The deep path is 5 + 250 + 1 + 250 + 2 = 508 bytes. In version 4 exec.sh follows it and
        // shares no prefix, so 508 bytes must be stripped, more than one varint byte can state
        // (127). The names starting with a differ at `-`, `.`, `/` and `0`, neighbours in byte
        // order, which tells sorting by bytes from sorting folder by folder.
        const std::vector<std::string> paths = {"a.txt",   "a-b.txt", "a/b.txt",       "a/b/c.txt",
                                                "a/b/cd.txt", "a0.txt", "sp ace/é.txt", "deep/" + long_name + "/" + long_name + "/x",
                                                "exec.sh"};
        for (const auto& p : paths) put_file(repo / p, "content of " + p);
        git_cli(repo, "add -A");
        git_cli(repo, "commit -q -m files");
        fs::permissions(repo / "exec.sh", fs::perms::owner_exec, fs::perm_options::add);
        fs::create_symlink("a.txt", repo / "link");
        git_cli(repo, "add -A");
        // Comes after the last `add -A`, which would remove the entry again because nothing named
        // mod exists on disk.
        git_cli(repo, "update-index --add --cacheinfo 160000,1111111111111111111111111111111111111111,mod");
        git_cli(repo, "update-index --assume-unchanged a0.txt");
        // Skip-worktree lives in the extended flags, which is what makes version 3 necessary;
        // assume-unchanged has a bit in the ordinary flags and leaves version 2 possible.
        if (c.skip_worktree) git_cli(repo, "update-index --skip-worktree a/b.txt");
        git_cli(repo, "update-index --index-version " + std::to_string(c.version));

        ixf::IndexFile f;
        ASSERT_EQ(read_index(repo, f), ixf::Outcome::Read);
        EXPECT_EQ(f.version, static_cast<uint32_t>(c.version));
        EXPECT_EQ(our_entries(f), without_dev_and_flags(git_entries(repo)));
    }
}

// The cache of tree ids: whole after a commit (each folder's id is HEAD's), cut along
// the path of a staged change, absent from an index built afresh, and kept by a
// commit made here.
TEST_F(IndexFile, CachedTreeIdsFollowTheIndex) {
    auto repo = make_repo("r");
    for (const char* p : {"top.txt", "dir/c.txt", "dir/sub/d.txt", "other/e.txt", "other/deep/f.txt"})
        commit_file(repo, p, p);
    auto head_id = [&](const std::string& dir) { return git_cli(repo, "rev-parse HEAD:" + dir); };
    auto valid = [](const ixf::IndexFile& f) {
        std::map<std::string, std::string> out;
        for (const auto& [path, t] : f.trees) out[path] = t.entries < 0 ? "-1" : std::to_string(t.entries) + " " + hex(t.id);
        return out;
    };

    ixf::IndexFile f;
    ASSERT_EQ(read_index(repo, f), ixf::Outcome::Read);
    // Counts take in the files of subfolders: dir/ has 2 through c.txt and sub/d.txt, and the root
    // has all 5. Keys are paths ending in a slash, with an empty one for the root.
    std::map<std::string, std::string> whole = {
        {"", "5 " + head_id("")},
        {"dir/", "2 " + head_id("dir")},
        {"dir/sub/", "1 " + head_id("dir/sub")},
        {"other/", "2 " + head_id("other")},
        {"other/deep/", "1 " + head_id("other/deep")},
    };
    EXPECT_EQ(valid(f), whole);

    write_text(repo / "dir/sub/d.txt", "staged");
    git_cli(repo, "add dir/sub/d.txt");
    ASSERT_EQ(read_index(repo, f), ixf::Outcome::Read);
    auto cut = whole;
    // Staging dir/sub/d.txt spoils the folder that holds it and each one above, up to the root;
    // both entries under other/ stay valid.
    cut[""] = cut["dir/"] = cut["dir/sub/"] = "-1";
    EXPECT_EQ(valid(f), cut);

    // Written by the library here: the commit keeps every folder's id.
    ASSERT_TRUE(git::commit_all(repo.string(), "staged", std::nullopt, std::nullopt).has_value());
    ASSERT_EQ(read_index(repo, f), ixf::Outcome::Read);
    EXPECT_EQ(valid(f)[""], "5 " + head_id(""));
    EXPECT_EQ(valid(f)["dir/sub/"], "1 " + head_id("dir/sub"));

    fs::remove(repo / ".git/index");
    git_cli(repo, "add -A");
    // f still holds the trees of the previous read, so an empty map also shows that reading
    // replaces what was there.
    ASSERT_EQ(read_index(repo, f), ixf::Outcome::Read);
    EXPECT_TRUE(f.trees.empty());
    EXPECT_EQ(f.rows.size(), 5u);
}

// What the reader leaves to the library, as git makes it.
TEST_F(IndexFile, RefusesWhatItDoesNotRead) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
    };
    // Each change starts from a plain repository of three files. For the sparse index the cone
    // keeps dir, so that other/ can collapse into a single folder entry.
    const Case cases[] = {
        {"split index", [](const fs::path& r) { git_cli(r, "update-index --split-index"); }},
        {"sparse index",
         [](const fs::path& r) { git_cli(r, "sparse-checkout set --cone --sparse-index dir"); }},
        {"intent to add",
         [](const fs::path& r) {
             write_text(r / "later.txt", "l");
             git_cli(r, "add -N later.txt");
         }},
        {"conflict",
         [](const fs::path& r) {
             git_cli(r, "checkout -q -b other");
             write_text(r / "top.txt", "other");
             git_cli(r, "commit -q -am other");
             git_cli(r, "checkout -q main");
             write_text(r / "top.txt", "main");
             git_cli(r, "commit -q -am main");
             // Both branches changed the same line of top.txt, so the merge has to fail; it leaves
             // top.txt in the index at several stages rather than at stage 0.
             ASSERT_NE(sh("cd '" + r.string() + "' && git merge other >/dev/null 2>&1"), 0);
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto repo = make_repo("r" + std::to_string(n++));
        for (const char* p : {"top.txt", "dir/c.txt", "other/e.txt"}) commit_file(repo, p, p);
        c.change(repo);
        ixf::IndexFile f;
        EXPECT_EQ(read_index(repo, f), ixf::Outcome::Refused);
        // A refusal must leave no partial entries that a caller could take for the whole index.
        EXPECT_TRUE(f.rows.empty());
    }
}

namespace {

// Index files made by hand, with what git never writes.
struct Entry {
    std::string path;
    uint32_t mode = 0100644;
    uint16_t flags = 0;     // beyond the name length
    uint16_t extended = 0;  // written when flags hold 0x4000
    int length = -1;        // the name length field, when not the path's own
};

void be32(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
}
void be16(std::string& s, uint16_t v) {
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v & 0xff);
}

std::string with_checksum(std::string body) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // SHA-1 gives 20 bytes computed over everything before them, as at the end of a real index.
    EVP_Digest(body.data(), body.size(), digest, &len, EVP_sha1(), nullptr);
    body.append(reinterpret_cast<const char*>(digest), len);
    return body;
}

// The file without its checksum. Version 4 paths are written whole after a strip of
// `strip` (0 unless a case says otherwise).
std::string build(uint32_t version, const std::vector<Entry>& entries, const std::string& extensions = "",
                  int strip = 0) {
    std::string s = "DIRC";
    be32(s, version);
    be32(s, static_cast<uint32_t>(entries.size()));
    for (const auto& e : entries) {
        const size_t start = s.size();
        // Six stat words from 1000 to 1005, then the mode, three words of 7 and 20 id bytes: 24 +
        // 4 + 12 + 20 = 60. The flags therefore sit at 60 and 61, and the path, or the strip count
        // in version 4, begins at 62, two bytes later with extended flags. The tests below patch
        // entries by these offsets.
        for (int i = 0; i < 6; ++i) be32(s, 1000u + static_cast<uint32_t>(i));
        be32(s, e.mode);
        for (int i = 0; i < 3; ++i) be32(s, 7);
        s.append(20, '\x11');
        // The field has 12 bits, so a longer name is written as 0xfff and its end has to be found
        // by the NUL.
        uint16_t len = e.length >= 0 ? static_cast<uint16_t>(e.length)
                                     : static_cast<uint16_t>(std::min<size_t>(e.path.size(), 0xfff));
        be16(s, static_cast<uint16_t>(e.flags | len));
        if (e.flags & 0x4000) be16(s, e.extended);
        if (version == 4) {
            s += static_cast<char>(strip);
            s += e.path;
            s += '\0';
        } else {
            s += e.path;
            // Pads the entry to a multiple of 8 with at least one NUL: a one-byte path makes 63
            // bytes and rounds to 64, a two-byte one makes 64 and rounds to 72.
            size_t size = (s.size() - start + 8) & ~size_t{7};
            s.append(start + size - s.size(), '\0');
        }
    }
    return s + extensions;
}

std::string extension(const char sig[4], const std::string& data) {
    std::string s(sig, 4);
    be32(s, static_cast<uint32_t>(data.size()));
    return s + data;
}

std::string tree_node(const std::string& name, const std::string& counts, char id_byte = 0) {
    // The counts read `entries subtrees`. A zero id_byte omits the id, as for a folder whose count
    // is -1.
    std::string s = name + '\0' + counts + "\n";
    if (id_byte) s.append(20, id_byte);
    return s;
}

}  // namespace

TEST(IndexFileBytes, TableOfHandMadeFiles) {
    const std::vector<Entry> two = {{"a"}, {"b/c"}};
    // The root covers 2 entries and has 1 subtree; b covers the single entry b/c and has none. A
    // child follows its parent directly.
    const std::string tree_ok = tree_node("", "2 1", 'r') + tree_node("b", "1 0", 'b');
    struct Case {
        const char* name;
        std::string bytes;  // checksum added unless `raw`
        ixf::Outcome want;
        bool raw = false;
    };
    std::string zero_trailer = build(2, two) + std::string(20, '\0');
    std::string bad_trailer = with_checksum(build(2, two));
    bad_trailer.back() ^= 1;
    // 300 + 1 + 4000 = 4301 bytes, beyond the 4095 that the 12-bit name length can state.
    const std::string long_path = std::string(300, 'x') + "/" + std::string(4000, 'y');
    // The checksum is added after the damage, so outside the raw rows a Corrupt verdict has to
    // come from the contents and not from the sum. Byte 8 starts the entry count, raised to 3
    // while only two entries follow. 12 + 62 is the first entry's strip count, replaced by twelve
    // 0xff bytes that each announce another. A strip of 5 already fails on the first entry, which
    // has no previous path to shorten.
    const Case cases[] = {
        {"plain", build(2, two), ixf::Outcome::Read},
        {"no entries", build(2, {}), ixf::Outcome::Read},
        {"no checksum (index.skipHash)", zero_trailer, ixf::Outcome::Read, true},
        {"wrong checksum", bad_trailer, ixf::Outcome::Corrupt, true},
        {"shorter than a header", "DIRC", ixf::Outcome::Corrupt, true},
        {"other signature", "DIRX" + build(2, two).substr(4), ixf::Outcome::Corrupt},
        {"version 1", build(1, two), ixf::Outcome::Refused},
        {"version 5", build(5, two), ixf::Outcome::Refused},
        {"more entries than bytes", build(2, two).replace(8, 4, std::string("\0\0\0\x03", 4)), ixf::Outcome::Corrupt},
        {"path of 4,301 bytes", build(2, {{long_path}}), ixf::Outcome::Read},
        {"name length past the end", build(2, {{"abc", 0100644, 0, 0, 0xffe}}), ixf::Outcome::Corrupt},
        {"replaced entry of a split index (no name)", build(2, {{""}, {"a"}}), ixf::Outcome::Refused},
        {"NUL inside the name length", build(2, {{std::string("a\0b", 3)}}), ixf::Outcome::Corrupt},
        {"out of order", build(2, {{"b"}, {"a"}}), ixf::Outcome::Corrupt},
        {"twice at stage 0", build(2, {{"a"}, {"a"}}), ixf::Outcome::Corrupt},
        {"stages of a conflict", build(2, {{"a", 0100644, 0x1000}, {"a", 0100644, 0x2000}}), ixf::Outcome::Refused},
        {"absolute path", build(2, {{"/etc/passwd"}}), ixf::Outcome::Corrupt},
        {"parent folder", build(2, {{"a/../../x"}}), ixf::Outcome::Corrupt},
        {"empty component", build(2, {{"a//b"}}), ixf::Outcome::Corrupt},
        {"dot component", build(2, {{"./a"}}), ixf::Outcome::Corrupt},
        {"trailing slash", build(2, {{"a/"}}), ixf::Outcome::Corrupt},
        {".git in any case", build(2, {{"x/.GiT/config"}}), ixf::Outcome::Corrupt},
        {"folder entry of a sparse index", build(3, {{"a/", 040000, 0x4000, 0x4000}}), ixf::Outcome::Refused},
        {"folder entry without a slash", build(3, {{"a", 040000, 0x4000, 0x4000}}), ixf::Outcome::Refused},
        {"mode git never writes", build(2, {{"a", 0100664}}), ixf::Outcome::Corrupt},
        {"extended flags in version 2", build(2, {{"a", 0100644, 0x4000, 0x4000}}), ixf::Outcome::Corrupt},
        {"unknown extended flag", build(3, {{"a", 0100644, 0x4000, 0x0001}}), ixf::Outcome::Corrupt},
        {"intent to add", build(3, {{"a", 0100644, 0x4000, 0x2000}}), ixf::Outcome::Refused},
        {"version 4, strip past the previous path", build(4, two, "", 5), ixf::Outcome::Corrupt},
        {"version 4, varint overflow", build(4, {{"a"}}).replace(12 + 62, 1, std::string(12, '\xff')),
         ixf::Outcome::Corrupt},
        {"optional extension", build(2, two, extension("ZZZZ", "anything")), ixf::Outcome::Read},
        {"required extension", build(2, two, extension("zzzz", "")), ixf::Outcome::Refused},
        {"split index", build(2, two, extension("link", std::string(20, '\x22'))), ixf::Outcome::Refused},
        {"sparse index", build(2, two, extension("sdir", "")), ixf::Outcome::Refused},
        {"extension past the end", build(2, two) + "ZZZZ" + std::string("\0\0\1\0", 4), ixf::Outcome::Corrupt},
        {"half an extension header", build(2, two) + "ZZZ", ixf::Outcome::Corrupt},
        {"cache of trees", build(2, two, extension("TREE", tree_ok)), ixf::Outcome::Read},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ixf::IndexFile f;
        EXPECT_EQ(ixf::parse(c.raw ? c.bytes : with_checksum(c.bytes), f), c.want);
        if (c.want != ixf::Outcome::Read) {
            EXPECT_TRUE(f.rows.empty());
        }
    }

    ixf::IndexFile f;
    ASSERT_EQ(ixf::parse(with_checksum(build(2, {{long_path}})), f), ixf::Outcome::Read);
    EXPECT_EQ(f.rows.at(0).path, long_path);

    // Version 4 paths start from the one before: "dir/abc", then strip 3 and add "xyz/q".
    std::string v4 = build(4, {{"dir/abc"}});
    // Bytes 8 to 11 are the entry count, raised from 1 to 2 for the entry appended below.
    v4.replace(8, 4, std::string("\0\0\0\x02", 4));
    std::string second = build(4, {{"xyz/q", 0100755}}).substr(12);
    // Three bytes go from the end of dir/abc, leaving dir/ in front of xyz/q. The result has 9
    // characters, the value put in the low byte of the flags.
    second[62] = 3;
    second[61] = 9;  // the name length field holds the whole path's
    ASSERT_EQ(ixf::parse(with_checksum(v4 + second), f), ixf::Outcome::Read);
    ASSERT_EQ(f.rows.size(), 2u);
    EXPECT_EQ(f.rows[1].path, "dir/xyz/q");
    EXPECT_EQ(f.rows[1].mode, 0100755u);

    // Cache of trees: read whole, or dropped whole when it does not parse (as git does).
    const struct {
        const char* name;
        std::string data;
        // Folders kept, the root included; 0 means the whole cache was dropped.
        size_t folders;
    } trees[] = {
        {"root and one folder", tree_ok, 2},
        {"changed folder, no id", tree_node("", "-1 1") + tree_node("b", "1 0", 'b'), 2},
        {"fewer subtrees than announced", tree_node("", "2 2", 'r') + tree_node("b", "1 0", 'b'), 0},
        {"id cut short", tree_node("", "2 1", 'r') + "b" + '\0' + "1 0\n" + "short", 0},
        {"named root", tree_node("r", "2 0", 'r'), 0},
        {"slash in a name", tree_node("", "2 1", 'r') + tree_node("b/c", "1 0", 'b'), 0},
        {"one folder twice", tree_node("", "2 2", 'r') + tree_node("b", "1 0", 'b') + tree_node("b", "1 0", 'c'), 0},
        {"bytes after the root", tree_ok + "x", 0},
        {"count not a number", tree_node("", "x 0", 'r'), 0},
        {"count too large", tree_node("", "99999999999 0", 'r'), 0},
    };
    for (const auto& t : trees) {
        SCOPED_TRACE(t.name);
        // Still Read in each case: the cache only saves work, so damage inside it does not spoil
        // the entries.
        ASSERT_EQ(ixf::parse(with_checksum(build(2, two, extension("TREE", t.data))), f), ixf::Outcome::Read);
        EXPECT_EQ(f.trees.size(), t.folders);
    }
    ASSERT_EQ(ixf::parse(with_checksum(build(2, two, extension("TREE", tree_ok))), f), ixf::Outcome::Read);
    EXPECT_EQ(f.trees.at("").entries, 2);
    EXPECT_EQ(f.trees.at("b/").entries, 1);
    ixf::Oid b_id;
    b_id.fill('b');
    EXPECT_EQ(f.trees.at("b/").id, b_id);

    // Cut anywhere inside the entries, a file is never read as whole.
    const std::string whole = build(2, two);
    // The header announces 2 entries and the checksum is computed over the cut bytes, so only the
    // bounds checks can object. The entries take 64 and 72 bytes, 148 with the header; even a cut
    // at 147, which loses one padding NUL, has to be Corrupt.
    for (size_t cut = 12; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(ixf::parse(with_checksum(whole.substr(0, cut)), f), ixf::Outcome::Corrupt);
    }
}

// A large file is summed on another thread while it is parsed: a damaged byte is still
// found, and a helper that never starts leaves the sum to the reading thread.
TEST(IndexFileBytes, LargeFileSummedBesideTheParse) {
    testsupport::TempDir dir;
    std::vector<Entry> many;
    // Starting at 10000 and 100 keeps the number of digits fixed, so byte order equals counting
    // order and the index is sorted. A path such as d10000/f100 has 11 characters, and 62 + 11 is
    // padded to 80 bytes.
    for (int i = 0; i < 20000; ++i)
        many.push_back({"d" + std::to_string(10000 + i / 100) + "/f" + std::to_string(100 + i % 100)});
    const std::string good = with_checksum(build(2, many));
    // 20000 * 80 + 12 + 20 = 1,600,032 bytes, above the 1,048,576 required here.
    ASSERT_GT(good.size(), size_t{1} << 20);
    std::string damaged = good;
    // An entry with another time is still well formed, so finding the change is left to the
    // checksum.
    damaged[12 + 10000 * 80 + 2] ^= 1;  // the ctime of the 10,000th entry (each takes 80 bytes)

    std::vector<std::thread> helpers;
    const ixf::Spawn on_a_thread = [&](std::function<void()> fn) { helpers.emplace_back(std::move(fn)); };
    // Accepts the work and drops it; a reader that waited for this helper would hang.
    const ixf::Spawn never = [](std::function<void()>) {};
    const struct {
        const char* name;
        const std::string& bytes;
        const ixf::Spawn& spawn;
        ixf::Outcome want;
    } cases[] = {
        {"intact, helper thread", good, on_a_thread, ixf::Outcome::Read},
        {"damaged, helper thread", damaged, on_a_thread, ixf::Outcome::Corrupt},
        {"intact, helper never starts", good, never, ixf::Outcome::Read},
        {"damaged, helper never starts", damaged, never, ixf::Outcome::Corrupt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(dir / "index", c.bytes);
        ixf::IndexFile f;
        EXPECT_EQ(ixf::read((dir / "index").string(), f, c.spawn), c.want);
        // The damage is known only once the sum is, so entries already parsed must be discarded.
        EXPECT_EQ(f.rows.size(), c.want == ixf::Outcome::Read ? many.size() : 0u);
    }
    // A std::thread destroyed while joinable ends the program, so these joins must be reached; the
    // loop uses EXPECT, which does not return early as ASSERT would.
    for (auto& t : helpers) t.join();
}
