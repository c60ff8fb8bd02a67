// The history against `git log --topo-order` and `git for-each-ref`.
#include <map>
#include <set>
#include <sstream>

#include <functional>

#include "git/commit_graph_file.h"
#include "git/history.h"
#include "git_fixture.h"
#include "graph_bytes.h"

using namespace gitfixture;

namespace {

class History : public GitTest {
protected:
    // A failed call is recorded with its error text but does not stop the test; the caller then
    // gets an empty list, which a comparison with a non-empty history will contradict as well.
    std::vector<git::CommitInfo> log(const fs::path& repo, uint64_t limit = git::kDefaultLogLimit) {
        auto r = git::commit_history(repo.string(), limit);
        EXPECT_TRUE(r) << (r ? "" : r.error().text());
        return r ? *r : std::vector<git::CommitInfo>{};
    }
};

}  // namespace

TEST_F(History, EmptyAndLimits) {
    auto repo = make_repo("r");
    // HEAD names a branch that has no commit yet: this is an empty history, not an error.
    EXPECT_TRUE(log(repo).empty());
    EXPECT_EQ(git::to_json(log(repo)), "[]");
    commit_file(repo, "a", "1");
    commit_file(repo, "b", "2");
    EXPECT_TRUE(log(repo, 0).empty());
    auto one = log(repo, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].id, git_cli(repo, "rev-parse HEAD"));
    EXPECT_TRUE(one[0].is_head);
}

TEST_F(History, MergeGraphMatchesGit) {
    auto repo = make_repo("r");
    // The git processes inherit this variable. Each commit is dated one minute after the last, so
    // that ordering by date has no ties to break.
    setenv("GIT_COMMITTER_DATE", "2024-01-01T10:00:00Z", 1);
    commit_file(repo, "base", "0");
    git_cli(repo, "checkout -q -b feature");
    setenv("GIT_COMMITTER_DATE", "2024-01-01T10:01:00Z", 1);
    // The subject runs over two lines before the blank one, so the summary must join them with a
    // space and leave the body out.
    commit_file(repo, "f1", "1", "feature work\nwrapped line\n\nbody text");
    git_cli(repo, "checkout -q main");
    setenv("GIT_COMMITTER_DATE", "2024-01-01T10:02:00Z", 1);
    commit_file(repo, "m1", "1");
    setenv("GIT_COMMITTER_DATE", "2024-01-01T10:03:00Z", 1);
    git_cli(repo, "merge -q --no-ff -m merge feature");
    // Both names land on the merge commit beside main. The capital tells byte order from
    // alphabetical order: `Z` sorts before `a`, so the expected list is Zed, alpha, main.
    git_cli(repo, "branch Zed HEAD");
    git_cli(repo, "branch alpha HEAD");
    // Reachable only from a tag or a remote-tracking branch: not listed.
    git_cli(repo, "checkout -q --orphan lonely");
    setenv("GIT_COMMITTER_DATE", "2024-01-01T10:04:00Z", 1);
    commit_file(repo, "l", "1");
    git_cli(repo, "tag only-tagged");
    git_cli(repo, "update-ref refs/remotes/origin/x HEAD");
    git_cli(repo, "checkout -q main");
    // main had to be checked out first, because git refuses to delete the current branch; -D is
    // needed since lonely was not merged.
    git_cli(repo, "branch -D lonely");
    unsetenv("GIT_COMMITTER_DATE");

    auto commits = log(repo);
    std::string expected_order = git_cli(repo, "log --date-order --format=%H HEAD --branches");
    std::string got_order;
    for (const auto& c : commits) got_order += (got_order.empty() ? "" : "\n") + c.id;
    EXPECT_EQ(got_order, expected_order);

    for (const auto& c : commits) {
        std::string parents;
        for (const auto& p : c.parents) parents += (parents.empty() ? "" : " ") + p;
        EXPECT_EQ(parents, git_cli(repo, "log -1 --format=%P " + c.id));
        EXPECT_EQ(c.short_id, c.id.substr(0, 7));
        EXPECT_EQ(std::to_string(c.time), git_cli(repo, "log -1 --format=%ct " + c.id));
        EXPECT_EQ(c.author, "Test");
    }
    ASSERT_EQ(commits.size(), 4u);
    EXPECT_EQ(commits[0].summary, "merge");
    EXPECT_EQ(commits[0].refs, (std::vector<std::string>{"Zed", "alpha", "main"}));
    EXPECT_TRUE(commits[0].is_head);
    EXPECT_EQ(commits[0].parents.size(), 2u);
    bool saw_wrapped = false;
    for (const auto& c : commits)
        if (c.summary == "feature work wrapped line") saw_wrapped = true;
    EXPECT_TRUE(saw_wrapped);
    EXPECT_TRUE(commits.back().parents.empty());

    std::string json = git::to_json({commits.back()});
    EXPECT_EQ(json.substr(0, 8), "[{\"id\":\"");
    EXPECT_NE(json.find("\"short_id\""), std::string::npos);
    // The keys keep their order, refs before is_head. A missing `refs` fails here too, since find
    // then gives npos, the largest value.
    EXPECT_LT(json.find("\"refs\""), json.find("\"is_head\""));
}

TEST_F(History, DetachedHeadAndCommitterTime) {
    auto repo = make_repo("r");
    commit_file(repo, "a", "1");
    git_cli(repo, "checkout -q --detach");
    setenv("GIT_AUTHOR_DATE", "2001-01-01T00:00:00Z", 1);
    setenv("GIT_COMMITTER_DATE", "2020-01-01T00:00:00Z", 1);
    commit_file(repo, "b", "2");
    unsetenv("GIT_AUTHOR_DATE");
    unsetenv("GIT_COMMITTER_DATE");
    auto commits = log(repo);
    ASSERT_EQ(commits.size(), 2u);
    EXPECT_TRUE(commits[0].is_head);
    EXPECT_TRUE(commits[0].refs.empty());
    // This is 2020-01-01T00:00:00Z in seconds: the committer's time, not the author's 2001.
    EXPECT_EQ(commits[0].time, 1577836800);
    EXPECT_EQ(commits[1].refs, std::vector<std::string>{"main"});
}

TEST_F(History, NotARepository) {
    auto r = git::commit_history((t / "nowhere").string(), 5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), command::CommandError::Kind::GitError);
}

namespace {

// The answer as lines "<id> <parents>|<refs>|<head>", to compare with git's.
std::string listing(const std::vector<git::CommitInfo>& commits) {
    std::string s;
    for (const auto& c : commits) {
        s += c.id;
        for (const auto& p : c.parents) s += " " + p;
        s += "|";
        for (const auto& r : c.refs) s += r + ",";
        s += c.is_head ? "|head\n" : "|\n";
    }
    return s;
}

// git's own answer for the same starting points and order.
std::string git_listing(const fs::path& repo, int limit) {
    // An unborn HEAD prints nothing, and `|| true` turns its failing status into success, leaving
    // an empty string that the rest of the function tests.
    std::string head = git_cli(repo, "rev-parse -q --verify HEAD || true");
    // Names are grouped by the id the reference itself holds, unpeeled, and the set sorts them by
    // bytes, the order expected of the library's refs.
    std::map<std::string, std::set<std::string>> names;
    std::istringstream refs(git_cli(repo, "for-each-ref --format='%(objectname) %(refname:short)' refs/heads"));
    for (std::string line; std::getline(refs, line);) {
        if (line.size() > 41) names[line.substr(0, 40)].insert(line.substr(41));
    }
    std::istringstream log(git_cli(repo, "log --date-order -n " + std::to_string(limit) +
                                             " --format='%H %P' " + (head.empty() ? "" : "HEAD ") + "--branches"));
    std::string s;
    for (std::string line; std::getline(log, line);) {
        std::string id = line.substr(0, 40);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        // For a root commit `%H %P` ends in a space, because there are no parents; the trimming
        // above makes the line match listing().
        s += line + "|";
        for (const auto& n : names[id]) s += n + ",";
        s += id == head ? "|head\n" : "|\n";
    }
    return s;
}

// Histories where the committer times tie, go back or interleave.
struct HistoryCase {
    const char* name;
    const char* script;  // run in the repository, every commit made by the git program
};
// Each script defines `c`, which makes an empty commit. In the first history all times are equal,
// so the order rests on tie-breaking. In the second the seconds are n mod 3 (root 01, a1 02, b1
// 00, d1 01), `a@{1}` names a as it was before x1 so that the merges cross, and the octopus at 01
// is older than parents dated 05. In the third, `loose` is reachable from HEAD alone. In the last,
// 2247484648 - 100000000 = 2147484648 seconds, 1000 more than 2^31, too much for a signed 32-bit
// difference.
const HistoryCase kHistories[] = {
    {"branches and merges made in one second",
     "export GIT_COMMITTER_DATE='2024-01-01T10:00:00Z'; c() { git commit -q --allow-empty -m \"$1\"; };"
     "c root; git branch side; git branch other; c m1; c m2; git checkout -q side; c s1; c s2;"
     "git checkout -q other; c o1; git checkout -q main; git merge -q --no-ff -m merge-side side;"
     "c m3; git merge -q --no-ff -m merge-other other; git checkout -q side; c s3; git checkout -q main"},
    {"criss-cross and octopus merges",
     "n=0; c() { n=$((n+1)); GIT_COMMITTER_DATE=\"2024-01-01T10:00:$(printf %02d $((n%3)))Z\" "
     "git commit -q --allow-empty -m \"$1\"; };"
     "c root; git branch a; git branch b; git branch d; git checkout -q a; c a1; git checkout -q b; c b1;"
     "git checkout -q a; GIT_COMMITTER_DATE=2024-01-01T10:00:05Z git merge -q --no-ff -m x1 b;"
     "git checkout -q b; GIT_COMMITTER_DATE=2024-01-01T10:00:05Z git merge -q --no-ff -m x2 a@{1};"
     "git checkout -q d; c d1; git checkout -q main;"
     "GIT_COMMITTER_DATE=2024-01-01T10:00:01Z git merge -q --no-ff -m octopus a b d"},
    {"a clock that went back, and a detached HEAD",
     "c() { GIT_COMMITTER_DATE=\"$2\" git commit -q --allow-empty -m \"$1\"; };"
     "c root 2024-01-05T00:00:00Z; git branch old; c early 2024-01-01T00:00:00Z; c late 2024-01-09T00:00:00Z;"
     "git checkout -q old; c o1 2024-01-03T00:00:00Z; c o2 2024-01-02T00:00:00Z; git checkout -q --detach main~1;"
     "c loose 2024-01-04T00:00:00Z"},
    {"a clock that jumps 68 years back",
     "c() { GIT_COMMITTER_DATE=\"$2\" git commit -q --allow-empty -m \"$1\"; }; c root '@1000000000 +0000';"
     "git branch side; c future '@2247484648 +0000'; c past '@100000000 +0000'; git checkout -q side;"
     "c s1 '@1500000000 +0000'; git checkout -q main; git merge -q --no-ff -m merge side"},
};

}  // namespace

TEST_F(History, OrderMatchesGitOnATableOfHistories) {
    int i = 0;
    for (const auto& c : kHistories) {
        SCOPED_TRACE(c.name);
        auto repo = make_repo("r" + std::to_string(i++));
        ASSERT_EQ(sh("cd '" + repo.string() + "' && (" + c.script + ") >/dev/null 2>&1"), 0);
        EXPECT_EQ(listing(log(repo)), git_listing(repo, 500));
        // A limit must give the first three of the same order, not three commits ordered among
        // themselves.
        EXPECT_EQ(listing(log(repo, 3)), git_listing(repo, 3));
    }
}

// The walk is kept between calls while the references stay; any change to them, made
// here or by the git program behind our back, gives a fresh answer.
TEST_F(History, ChangedReferencesGiveAFreshAnswer) {
    auto repo = make_repo("r");
    // main holds one, two, three; topic leaves at two and adds t1. The revisions in the later
    // steps count from this layout.
    const std::string script =
        "c() { git commit -q --allow-empty -m \"$1\"; }; c one; c two; git branch topic; c three; "
        "git checkout -q topic; c t1; git checkout -q main";
    ASSERT_EQ(sh("cd '" + repo.string() + "' && (" + script + ") >/dev/null 2>&1"), 0);
    auto check = [&](const char* step, int limit = 500) {
        SCOPED_TRACE(step);
        EXPECT_EQ(listing(log(repo, limit)), git_listing(repo, limit));
    };
    check("first");
    check("again, from what was kept");
    // The limit changes while the references do not: what was kept for 500 must be cut to 2, and
    // the short answer must not then stand for the full one.
    check("a smaller limit", 2);
    check("a larger limit again");
    git_cli(repo, "commit -q --allow-empty -m four");
    check("a commit by git");
    // main~2 is two, so t1 loses its last branch and must vanish from the answer.
    git_cli(repo, "branch -f topic main~2");
    check("a branch moved");
    git_cli(repo, "branch Added main");
    check("a branch added on a listed commit");
    // After packing, update-ref writes a loose file for topic while packed-refs still holds the
    // old value; the loose one wins.
    git_cli(repo, "pack-refs --all");
    git_cli(repo, "update-ref refs/heads/topic main~1");
    check("a packed branch changed through the loose one");
    // Added exists only in packed-refs by now, so its deletion shows in that file and not as a
    // vanished loose one.
    git_cli(repo, "branch -D Added");
    check("a branch deleted");
    // main goes back to one, yet two and three remain reachable through topic.
    git_cli(repo, "reset -q --hard main~3");
    check("main reset");
    git_cli(repo, "checkout -q --detach topic");
    check("HEAD detached");
    git_cli(repo, "checkout -q main");
    git_cli(repo, "merge -q --no-ff -m merged topic");
    check("a merge", 3);
    // v1 names a tag object. The branch file written next holds that object's id, so the walk must
    // peel it, while git_listing, keyed by the tag's id, shows the name on no commit.
    git_cli(repo, "tag -a -m annotated v1 main~1");
    write_text(repo / ".git/refs/heads/tagged", git_cli(repo, "rev-parse v1") + "\n");  // which update-ref refuses
    check("a branch on an annotated tag");

    // Another repository at the same path: nothing of the first one is answered.
    fs::remove_all(repo);
    // The path is the same while the objects and references are new, so a walk recognised by its
    // path alone would be wrong.
    repo = make_repo("r");
    commit_file(repo, "x", "1", "fresh");
    check("a new repository at the same path");
    EXPECT_EQ(log(repo).size(), 1u);
}

TEST_F(History, MissingCommitIsAGitError) {
    auto repo = make_repo("r");
    commit_file(repo, "a", "1");
    commit_file(repo, "b", "2");
    commit_file(repo, "c", "3");
    const std::string middle = git_cli(repo, "rev-parse HEAD~1");
    const fs::path object = repo / ".git/objects" / middle.substr(0, 2) / middle.substr(2);
    const std::string kept = read_text(object);
    fs::remove(object);
    // A damaged repository read afresh (a kept walk knows the commits it met: they never change,
    // and git prunes only what no reference reaches).
    git::forget_kept_histories();
    auto r = git::commit_history(repo.string(), 500);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), command::CommandError::Kind::GitError);
    EXPECT_NE(r.error().text().find(middle), std::string::npos) << r.error().text();
    write_text(object, kept);
    // Nothing is forgotten by hand here: the failed walk must not have been kept, so restoring the
    // object has to be enough.
    EXPECT_EQ(listing(log(repo)), git_listing(repo, 500));
}

namespace {

// Ways of writing the commit-graph of a history, run in the repository.
struct GraphCase {
    const char* name;
    const char* write;
};
// generationVersion=1 stores topological levels without corrected dates. Writing HEAD~1 first and
// then using no-merge keeps two layers apart. The last layout leaves later1 and later2 outside the
// graph, so the walk has to mix commits it holds with commits read as objects; `checkout -`
// returns to where HEAD was, detached or not.
const GraphCase kGraphs[] = {
    {"a lone file", "git commit-graph write --reachable"},
    {"a lone file with topological levels", "git -c commitGraph.generationVersion=1 commit-graph write --reachable"},
    {"a chain of two layers",
     "git rev-parse HEAD~1 | git commit-graph write --split --stdin-commits &&"
     " git commit-graph write --reachable --split=no-merge"},
    {"a chain and newer commits it lacks",
     "git commit-graph write --reachable --split && git checkout -q -b later HEAD~1 &&"
     " git commit -q --allow-empty -m later1 && git commit -q --allow-empty -m later2 && git checkout -q -"},
};

}  // namespace

// With a commit-graph the answer is the one the objects alone give, and git's.
TEST_F(History, CommitGraphGivesTheSameAnswer) {
    int i = 0;
    for (const auto& h : kHistories) {
        for (const auto& g : kGraphs) {
            SCOPED_TRACE(std::string(h.name) + ", " + g.name);
            auto repo = make_repo("g" + std::to_string(i++));
            ASSERT_EQ(sh("cd '" + repo.string() + "' && (" + h.script + ") >/dev/null 2>&1"), 0);
            ASSERT_EQ(sh("cd '" + repo.string() + "' && (" + g.write + ") >/dev/null 2>&1"), 0);
            for (int limit : {500, 3}) {
                const std::string with_graph = listing(log(repo, limit));
                EXPECT_EQ(with_graph, git_listing(repo, limit));
                const fs::path moved = t / "aside";
                // The single file and the chain both live under objects/info, so moving that
                // folder hides either; it comes back before the next limit is tried.
                fs::rename(repo / ".git/objects/info", moved);
                EXPECT_EQ(listing(log(repo, limit)), with_graph) << "without the graph";
                fs::rename(moved, repo / ".git/objects/info");
            }
        }
    }
}

// The walk stops where the graph's generations say no commit left can come before those
// it gives: the objects of older commits are never read.
TEST_F(History, CommitGraphSparesTheOlderCommits) {
    auto repo = make_repo("r");
    ASSERT_EQ(sh("cd '" + repo.string() +
                 "' && (c() { git commit -q --allow-empty -m \"$1\"; }; for i in $(seq 1 30); do c m$i; done;"
                 " git checkout -q -b side HEAD~3; c s1; git checkout -q main; git merge -q --no-ff -m merge side;"
                 " git commit-graph write --reachable; c after1; c after2) >/dev/null 2>&1"),
              0);
    // Taken while every object still exists, so the expectation does not hang on how git treats
    // missing ones.
    const std::string expected = git_listing(repo, 6);
    // The twenty oldest commits gone: only a walk that never reads them answers.
    std::istringstream old(git_cli(repo, "rev-list main~10"));
    // main~10 is m23, since after2, after1 and the merge stand before m30. The objects from m23
    // down to m1 are deleted, well below the six commits asked for.
    for (std::string id; std::getline(old, id);) fs::remove(repo / ".git/objects" / id.substr(0, 2) / id.substr(2));
    git::forget_kept_histories();
    EXPECT_EQ(listing(log(repo, 6)), expected);
    // Without the graph the walk reads them all, and says what it misses.
    fs::remove(repo / ".git/objects/info/commit-graph");
    auto r = git::commit_history(repo.string(), 6);
    EXPECT_FALSE(r);
}

// A damaged commit-graph is left aside, whether its damage shows when it is read or only
// when a commit it holds is compared with the commit's own header.
TEST_F(History, DamagedCommitGraphGivesTheSameAnswer) {
    using namespace graphbytes;
    auto repo = make_repo("r");
    ASSERT_EQ(sh("cd '" + repo.string() +
                 "' && (c() { GIT_COMMITTER_DATE=\"$2\" git commit -q --allow-empty -m \"$1\"; };"
                 " c root 2024-01-01T00:00:00Z; git branch side; c m1 2024-01-02T00:00:00Z;"
                 " c m2 2024-01-04T00:00:00Z; git checkout -q side; c s1 2024-01-03T00:00:00Z;"
                 " c s2 2024-01-04T00:00:00Z; git checkout -q main;"
                 " GIT_COMMITTER_DATE=2024-01-06T00:00:00Z git merge -q --no-ff -m merge side;"
                 " c m3 2024-01-07T00:00:00Z) >/dev/null 2>&1"),
              0);
    const std::string expected = git_listing(repo, 500), expected_two = git_listing(repo, 2);
    // Topological levels: a changed time or parent leaves the generations sound, so only
    // the comparison with the commit finds it.
    git_cli(repo, "-c commitGraph.generationVersion=1 commit-graph write --reachable");
    const fs::path file = repo / ".git/objects/info/commit-graph";
    const std::string good = read_text(file);
    // Gives the byte offset of a commit's record. Positions follow the sorted ids, not the
    // history, so they have to be looked up.
    auto record = [&](const std::string& rev) {
        const long pos = position_of(good, git_cli(repo, "rev-parse " + rev));
        EXPECT_GE(pos, 0);
        return record_at(good, static_cast<uint32_t>(pos));
    };
    // main is m3, so main~1 is the merge, main~2 is m2, main~3 is m1 and main~4 the root; side~1
    // is s1.
    const size_t merge = record("main~1"), s1 = record("side~1"), m2 = record("main~2");
    const uint32_t root_pos = static_cast<uint32_t>(position_of(good, git_cli(repo, "rev-parse main~4")));

    // In a 36-byte record the parents' positions stand at +20 and +24, and +32 holds the low 32
    // bits of the time. The patches leave the file's trailing checksum stale, and three cases must
    // load all the same. Pointing m2 at the root keeps the levels valid, as m2 has level 3 and the
    // root 1; swapping the merge's parents leaves their highest level unchanged.
    struct Case {
        const char* name;
        bool read_whole;  // the file passes the checks made when it is read
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"cut short", false, [](std::string& f) { f.resize(f.size() - 100); }},
        {"a parent out of range", false, [&](std::string& f) { put32(f, merge + 20, commit_count(f) + 5); }},
        {"a commit dated long before it was", true, [&](std::string& f) { put32(f, s1 + 32, 1); }},
        {"a merge's parents swapped", true,
         [&](std::string& f) {
             const uint32_t a = get32(f, merge + 20), b = get32(f, merge + 24);
             put32(f, merge + 20, b);
             put32(f, merge + 24, a);
         }},
        {"a commit on another parent", true, [&](std::string& f) { put32(f, m2 + 20, root_pos); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bad = good;
        c.damage(bad);
        write_text(file, bad);
        EXPECT_EQ(static_cast<bool>(git::walk::load_commit_graph(repo / ".git/objects")), c.read_whole);
        // The references do not change between cases, so a kept walk could answer without opening
        // the damaged file.
        git::forget_kept_histories();
        EXPECT_EQ(listing(log(repo)), expected);
        git::forget_kept_histories();
        EXPECT_EQ(listing(log(repo, 2)), expected_two);
    }
}
