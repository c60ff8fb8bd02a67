// The commit-graph reader against the files `git commit-graph write` makes, whole and
// damaged.
#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "git/commit_graph_file.h"
#include "git_fixture.h"
#include "graph_bytes.h"

using namespace gitfixture;
using namespace graphbytes;
using git::walk::CommitGraphFile;

namespace {

// Merges, an octopus (its parents past the second in the edge list) and a clock that
// jumps back 68 years (a corrected date that needs the overflow list).
const char* const kHistory =
    "c() { git commit -q --allow-empty -m \"$1\"; }; c root; git branch a; git branch b; git branch d;"
    "git checkout -q a; c a1; git checkout -q b; c b1; git checkout -q d; c d1; git checkout -q main; c m1;"
    "git merge -q --no-ff -m octopus a b d; git merge -q --no-ff -m again a;"
    "GIT_COMMITTER_DATE='@2247484648 +0000' c future; GIT_COMMITTER_DATE='@100000000 +0000' c past";

// Expects the 40 hex digits of a full id, as `%H`, `%P` and `rev-parse` print them; an abbreviated
// id does not fit here.
git_oid oid_of(const std::string& hex) {
    git_oid id;
    git_oid_fromstr(&id, hex.c_str());
    return id;
}

// The buffer has one byte more than the 40 digits, for the NUL that ends the text.
std::string hex_of(const git_oid& id) {
    char buf[GIT_OID_HEXSZ + 1];
    git_oid_tostr(buf, sizeof buf, &id);
    return buf;
}

// Every commit git knows of, with its parents and committer time, is in the graph as git says.
void expect_matches_git(const fs::path& repo, const CommitGraphFile& g) {
    // Each log line is an id, a committer time and then zero or more parent ids, so the words left
    // after the first two are the parents. A root commit leaves none, and both strings compared
    // below stay empty.
    std::istringstream log(git_cli(repo, "log --all --format='%H %ct %P'"));
    size_t commits = 0;
    std::vector<uint32_t> parents;
    for (std::string line; std::getline(log, line); ++commits) {
        SCOPED_TRACE(line);
        std::istringstream words(line);
        std::string id, time;
        words >> id >> time;
        const uint32_t pos = g.find(oid_of(id));
        ASSERT_NE(pos, CommitGraphFile::kAbsent);
        EXPECT_EQ(hex_of(g.id(pos)), id);
        EXPECT_EQ(std::to_string(g.time(pos)), time);
        parents.clear();
        g.parents(pos, parents);
        std::string want, got;
        // The order of the parents counts, as the first one has its own meaning to git, so both
        // sides are joined in order and compared as text, each id followed by one space.
        for (std::string p; words >> p;) want += p + " ";
        for (uint32_t p : parents) {
            got += hex_of(g.id(p)) + " ";
            // A generation lies strictly above those of all parents. Walks rely on this to stop
            // early, and it must hold for topological levels and corrected dates alike.
            EXPECT_LT(g.generation(p), g.generation(pos));
        }
        EXPECT_EQ(got, want);
    }
    // Every commit of the log was found above, so equal counts mean the graph holds no commit that
    // git does not list.
    EXPECT_EQ(g.size(), commits);
    // These two ids fall in the last and the first fanout bucket, the two ends of the lookup,
    // where a search could run off the id list.
    EXPECT_EQ(g.find(oid_of(std::string(40, 'f'))), CommitGraphFile::kAbsent);
    EXPECT_EQ(g.find(oid_of(std::string(40, '0'))), CommitGraphFile::kAbsent);
}

// The repository's graph loads, and holds what git says.
void expect_loads_as_git(const fs::path& repo) {
    auto loaded = git::walk::load_commit_graph(repo / ".git/objects");
    ASSERT_TRUE(loaded);
    expect_matches_git(repo, loaded->graph);
}

class CommitGraphRead : public GitTest {
protected:
    // Makes a repository and runs the script inside it, in a subshell with its output dropped. The
    // check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    fs::path history(const std::string& name, const std::string& script = kHistory) {
        auto repo = make_repo(name);
        EXPECT_EQ(sh("cd '" + repo.string() + "' && (" + script + ") >/dev/null 2>&1"), 0);
        return repo;
    }
};

}  // namespace

TEST_F(CommitGraphRead, ReadsWhatGitWrites) {
    struct Case {
        const char* name;
        const char* write;  // run in the repository after the history
        bool chain;
    } cases[] = {
        {"a lone file with corrected dates", "git commit-graph write --reachable", false},
        {"a lone file with topological levels",
         "git -c commitGraph.generationVersion=1 commit-graph write --reachable", false},
        {"a chain of three layers",
         "git rev-parse main~3 | git commit-graph write --split --stdin-commits &&"
         "git rev-parse main~1 | git commit-graph write --split=no-merge --stdin-commits &&"
         "git commit-graph write --reachable --split=no-merge",
         true},
    };
    // Each case gets a repository of its own, so graph files written by one case cannot be picked
    // up by the next.
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto repo = history("r" + std::to_string(i++));
        ASSERT_EQ(sh("cd '" + repo.string() + "' && (" + c.write + ") >/dev/null 2>&1"), 0);
        const fs::path objects = repo / ".git/objects";
        // Makes sure git wrote the layout the case is about; otherwise a chain case could pass by
        // reading a lone file.
        EXPECT_EQ(fs::exists(objects / "info/commit-graphs/commit-graph-chain"), c.chain);
        if (c.chain) {
            // The chain list lies in the same folder but has no .graph extension, so only layers
            // are counted. Without `no-merge` git may fold small layers together, and fewer than
            // three would be left.
            EXPECT_EQ(std::count_if(fs::directory_iterator(objects / "info/commit-graphs"), fs::directory_iterator(),
                                    [](const auto& e) { return e.path().extension() == ".graph"; }),
                      3);
        }
        expect_loads_as_git(repo);
    }
    // Neither file: no graph, and no error.
    EXPECT_FALSE(git::walk::load_commit_graph(history("none") / ".git/objects"));
}

// Any damage refuses the whole file; what git wrote is read again once it is put back.
TEST_F(CommitGraphRead, RefusesDamage) {
    auto repo = history("r");
    {  // enough more commits that some share a fanout bucket
        // The 300 commits and the history's own exceed the 256 buckets, one for each value of an
        // id's first byte, so at least two ids must share one. With no `from` line, each commit
        // follows the one before it on the branch.
        std::ofstream s(t / "stream");
        for (int i = 1; i <= 300; ++i)
            s << "commit refs/heads/many\ncommitter C <c@x> " << 1600000000 + i << " +0000\ndata 0\n\n";
    }
    ASSERT_EQ(sh("cd '" + repo.string() + "' && git fast-import --quiet < '" + (t / "stream").string() + "'"), 0);
    git_cli(repo, "commit-graph write --reachable");
    const fs::path file = repo / ".git/objects/info/commit-graph";
    const std::string good = read_text(file);
    const auto chunk = chunks_of(good);
    ASSERT_TRUE(chunk.count("GDA2") && chunk.count("GDO2") && chunk.count("EDGE"));
    const size_t oidl = chunk.at("OIDL").first, cdat = chunk.at("CDAT").first;
    // Positions run from 0 to n - 1, so the cases below use n as the nearest parent out of range
    // and n + 1 as a count that is one too high.
    const uint32_t n = commit_count(good);
    // The record of the octopus, whose second parent names the edge list.
    size_t octopus = 0;
    // A commit data record is 36 bytes: the tree id (20), the first parent (4), the second parent
    // (4), then generation and time (8). At offset 24 the high bit says that the other 31 bits are
    // an index into the edge list.
    for (uint32_t i = 0; i < n; ++i)
        if (get32(good, cdat + 36 * i + 24) & 0x80000000) octopus = cdat + 36 * i;
    // Zero can stand for "not found" because the file's header comes before any chunk, so no
    // record starts at offset 0.
    ASSERT_NE(octopus, 0u);
    size_t overflowed = 0;
    // There is one word for each commit, and its high bit points into the overflow list. The last
    // commit of the history needs it: its parent is dated 2247484648, so its corrected date is
    // 2247484649, which is 2147484649 above its own time of 100000000 and does not fit in 31 bits.
    for (uint32_t i = 0; i < n; ++i)
        if (get32(good, chunk.at("GDA2").first + 4 * i) & 0x80000000) overflowed = chunk.at("GDA2").first + 4 * i;
    ASSERT_NE(overflowed, 0u);
    size_t same_bucket = 0;  // an id whose bucket holds the one before it too
    // Ids are 20 bytes each and sorted, so members of one bucket are neighbours and comparing
    // first bytes is enough. The search starts at 1, which leaves 0 free to mean none was found.
    for (uint32_t i = 1; i < n && !same_bucket; ++i)
        if (good[oidl + 20 * i] == good[oidl + 20 * (i - 1)]) same_bucket = i;
    ASSERT_NE(same_bucket, 0u);
    size_t with_parent = 0;  // a commit whose first parent is a commit of the graph
    // The word 0x70000000 in the first parent's place marks a commit without parents, so roots are
    // passed over. The result is a byte offset into the file, which the cases turn back into a
    // position with (with_parent - cdat) / 36.
    for (uint32_t i = 0; i < n && !with_parent; ++i)
        if (get32(good, cdat + 36 * i + 20) != 0x70000000) with_parent = cdat + 36 * i;

    struct Case {
        const char* name;
        const char* refused;  // what the reader says is wrong
        // Changes the bytes in place. The trailing hash is not recomputed, so the reader has to
        // name the specific damage although that hash no longer fits.
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"empty", "too short",
         [](std::string& f) { f.clear(); }},
        {"cut in half", "a chunk out of place",
         [](std::string& f) { f.resize(f.size() / 2); }},
        {"cut in the table of contents", "too short",
         [](std::string& f) { f.resize(30); }},
        {"no trailing hash", "a chunk out of place",
         [](std::string& f) { f.resize(f.size() - 20); }},
        {"another signature", "not a commit-graph",
         [](std::string& f) { f[0] = 'X'; }},
        {"another version", "an unknown version",
         [](std::string& f) { f[4] = 2; }},
        {"SHA-256", "not SHA-1",
         [](std::string& f) { f[5] = 2; }},
        {"bases in a lone file", "a base count unlike its place in the chain",
         [](std::string& f) { f[7] = 1; }},
        {"more chunks than the table holds", "a chunk out of place",
         [](std::string& f) { f[6] = static_cast<char>(f[6] + 3); }},
        {"a chunk offset past the end", "a chunk out of place",
         [](std::string& f) { put32(f, 8 + 4, 0x7fffffff); }},
        {"a chunk offset inside the header", "a chunk out of place",
         [](std::string& f) { put32(f, 8 + 8, 2); }},
        {"a fanout out of order", "a fanout out of order",
         [&](std::string& f) { put32(f, chunk.at("OIDF").first + 4 * 100, n + 1); }},
        {"more commits than ids", "an id list of the wrong size",
         [&](std::string& f) { put32(f, chunk.at("OIDF").first + 4 * 255, n + 1); }},
        {"ids out of order", "ids out of order",
         [&](std::string& f) {
             // Swaps two neighbours of the same bucket. The fanout stays correct for both, so only
             // the check of the id order can refuse the file.
             const size_t at = oidl + 20 * (same_bucket - 1);
             const std::string a = f.substr(at, 20), b = f.substr(at + 20, 20);
             f.replace(at, 20, b);
             f.replace(at + 20, 20, a);
         }},
        {"an id twice", "ids out of order",
         [&](std::string& f) { f.replace(oidl + 20 * same_bucket, 20, f.substr(oidl + 20 * (same_bucket - 1), 20)); }},
        {"a parent out of range", "a parent out of range",
         [&](std::string& f) { put32(f, with_parent + 20, n); }},
        {"a parent that is the commit itself", "a generation not above its parent's",
         [&](std::string& f) { put32(f, with_parent + 20, static_cast<uint32_t>((with_parent - cdat) / 36)); }},
        {"an octopus past the edge list", "an edge list out of range",
         [&](std::string& f) { put32(f, octopus + 24, 0x80000000 | (chunk.at("EDGE").second / 4)); }},
        {"an octopus list without its end", "an edge list out of range",
         [&](std::string& f) {
             // The high bit of an edge marks the last parent of a list. With it cleared
             // everywhere, the octopus's list would run on past the end of the chunk.
             const size_t edge = chunk.at("EDGE").first, count = chunk.at("EDGE").second / 4;
             for (size_t i = 0; i < count; ++i) put32(f, edge + 4 * i, get32(f, edge + 4 * i) & 0x7fffffff);
         }},
        {"an edge out of range", "a parent out of range",
         [&](std::string& f) { put32(f, chunk.at("EDGE").first, 0x80000000 | n); }},
        {"a generation overflow out of range", "a generation overflow out of range",
         [&](std::string& f) { put32(f, overflowed, 0x80000000 | 99); }},
        {"a generation below its parent's", "a generation not above its parent's",
         [&](std::string& f) {
             // Both values must go: the corrected date is the commit's time plus this offset, so
             // with only the offset at 0 the commit's own time could still lie above its parent's
             // generation. With both at 0 the sum is 0, below any parent's.
             const size_t i = (with_parent - cdat) / 36;
             put32(f, chunk.at("GDA2").first + 4 * i, 0);
             put32(f, with_parent + 32, 0);  // the commit's time, the low 32 bits
         }},
        {"no commit data", "commit data of the wrong size",
         [&](std::string& f) { f.replace(8 + 12 * 2, 4, "XXXX"); }},
    };
    // The table of contents keeps git's chunk order: fanout, ids, then the commit data.
    ASSERT_EQ(good.substr(8 + 12 * 2, 4), "CDAT");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh copy of git's bytes, so damage does not add up from one
        // case to the next.
        std::string bad = good;
        c.damage(bad);
        CommitGraphFile g;
        // An empty list of bases makes this a lone file. The reader returns the reason as text,
        // and a null answer would fail the comparison below as well.
        const char* wrong = g.parse({bad}, {});
        EXPECT_STREQ(wrong, c.refused);
        // A refused file must leave nothing half read behind: the object still counts no commits.
        EXPECT_EQ(g.size(), 0u);
        write_text(file, bad);
        // The loader tells only that there is no graph, not why, which is why the reason is
        // checked through the parser above.
        EXPECT_FALSE(git::walk::load_commit_graph(repo / ".git/objects"));
    }
    write_text(file, good);
    expect_loads_as_git(repo);
}

// A chain is read only as its list names it: each layer's hash and its bases.
TEST_F(CommitGraphRead, RefusesAChainThatDoesNotHoldTogether) {
    auto repo = history("r");
    // The first write covers the history up to main~2, the second the commits left over.
    // `no-merge` keeps git from folding them into one layer, so there is exactly one base and one
    // top.
    ASSERT_EQ(sh("cd '" + repo.string() +
                 "' && git rev-parse main~2 | git commit-graph write --split --stdin-commits >/dev/null 2>&1 &&"
                 " git commit-graph write --reachable --split=no-merge >/dev/null 2>&1"),
              0);
    const fs::path folder = repo / ".git/objects/info/commit-graphs";
    const std::string chain = read_text(folder / "commit-graph-chain");
    // Two lines of 40 hex digits and a newline each: 2 * 41 = 82. The base comes first, so its
    // hash starts at 0 and the top's at 41.
    ASSERT_EQ(chain.size(), 82u);
    const fs::path base = folder / ("graph-" + chain.substr(0, 40) + ".graph");
    const fs::path top = folder / ("graph-" + chain.substr(41, 40) + ".graph");
    const std::string base_bytes = read_text(base), top_bytes = read_text(top);
    // The untouched chain loads, so each refusal below comes from the damage done to it.
    ASSERT_TRUE(git::walk::load_commit_graph(repo / ".git/objects"));

    struct Case {
        const char* name;
        std::function<void()> damage;
    } cases[] = {
        {"the layers in the other order",
         [&] { write_text(folder / "commit-graph-chain", chain.substr(41) + chain.substr(0, 41)); }},
        {"a layer missing", [&] { fs::remove(base); }},
        {"a layer whose hash is not its name",
         [&] {
             std::string b = base_bytes;
             // Flips one bit in the trailing hash while the file keeps its name, so the two no
             // longer agree.
             b[b.size() - 1] ^= 1;
             write_text(base, b);
         }},
        {"a base unlike the chain's",
         [&] {
             std::string t = top_bytes;
             // The BASE chunk of an upper layer holds the hashes of the layers below it. One bit
             // of the first is flipped, while the trailing hash stays as it was and still matches
             // the file's name.
             t[chunks_of(t).at("BASE").first] ^= 1;
             write_text(top, t);
         }},
        {"the top without its base", [&] { write_text(folder / "commit-graph-chain", chain.substr(41)); }},
        {"a line that is no hash", [&] { write_text(folder / "commit-graph-chain", chain.substr(0, 41) + "xyz\n"); }},
        {"an empty list", [&] { write_text(folder / "commit-graph-chain", ""); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        EXPECT_FALSE(git::walk::load_commit_graph(repo / ".git/objects"));
        // Puts back all three files whichever of them the case changed or removed, so that each
        // case meets a chain with a single fault.
        write_text(folder / "commit-graph-chain", chain);
        write_text(base, base_bytes);
        write_text(top, top_bytes);
    }
    expect_loads_as_git(repo);
}

// A graph of many commits, as gc writes it for a long history.
TEST_F(CommitGraphRead, LargeGraph) {
    auto repo = make_repo("big");
    const int commits = 60000;
    {
        std::ofstream s(t / "stream");
        for (int i = 1; i <= commits; ++i) {
            s << "commit refs/heads/main\nmark :" << i << "\ncommitter C <c@x> " << 1600000000 + i
              << " +0000\ndata 0\n";
            if (i > 1) s << "from :" << i - 1 << "\n";
            // Every hundredth commit is a merge that also names the commit two before it: commit
            // 100 has parents 99 and 98. That gives 600 merges in the history.
            if (i > 2 && i % 100 == 0) s << "merge :" << i - 2 << "\n";
            s << "\n";
        }
    }
    ASSERT_EQ(sh("cd '" + repo.string() + "' && git fast-import --quiet < '" + (t / "stream").string() +
                 "' && git commit-graph write --reachable"),
              0);
    auto loaded = git::walk::load_commit_graph(repo / ".git/objects");
    ASSERT_TRUE(loaded);
    const CommitGraphFile& g = loaded->graph;
    ASSERT_EQ(g.size(), static_cast<uint32_t>(commits));
    // Walk it whole from the tip by the graph alone: every commit once, times as written.
    std::vector<uint8_t> seen(g.size());
    // The stack is explicit because the line of parents is 60000 commits deep, too long to follow
    // by recursion with any comfort.
    std::vector<uint32_t> todo{g.find(oid_of(git_cli(repo, "rev-parse main")))}, parents;
    size_t met = 0;
    while (!todo.empty()) {
        const uint32_t pos = todo.back();
        todo.pop_back();
        // A commit can be on the stack twice: 98 is reached from merge 100 and again from 99.
        // Without this check it would be counted twice, and the paths would multiply at each
        // merge.
        if (seen[pos]) continue;
        seen[pos] = 1;
        ++met;
        ASSERT_GT(g.time(pos), 1600000000u);
        parents.clear();
        g.parents(pos, parents);
        for (uint32_t p : parents) todo.push_back(p);
    }
    EXPECT_EQ(met, static_cast<size_t>(commits));
    // `~30000` follows first parents only, so merges do not shift it and it names the commit
    // written as number 30000. Its id must survive the way to a position and back.
    const std::string middle = git_cli(repo, "rev-parse main~30000");
    EXPECT_EQ(hex_of(g.id(g.find(oid_of(middle)))), middle);
}
