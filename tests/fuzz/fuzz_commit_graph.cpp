// The commit-graph reader: any bytes, as a lone file and as a chain whose layers start
// at each "CGPH" and are named by their own trailing hashes (so the fuzzer reaches past
// the names). A graph read whole finds each of its commits where it is, and every
// parent is a commit of the graph with a lower generation.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "git/commit_graph_file.h"

namespace {

void check(const std::vector<std::string_view>& layers, const std::vector<git::walk::GraphHash>& names) {
    git::walk::CommitGraphFile g;
    if (g.parse(layers, names)) {
        if (g.size() != 0) __builtin_trap();
        return;
    }
    std::vector<uint32_t> parents;
    for (uint32_t pos = 0; pos < g.size(); ++pos) {
        const git_oid id = g.id(pos);
        const uint32_t found = g.find(id);
        if (found == git::walk::CommitGraphFile::kAbsent) __builtin_trap();
        const git_oid again = g.id(found);
        if (std::memcmp(again.id, id.id, sizeof id.id) != 0) __builtin_trap();
        if (g.time(pos) >> 34) __builtin_trap();
        parents.clear();
        g.parents(pos, parents);
        for (uint32_t p : parents)
            if (p >= g.size() || g.generation(p) >= g.generation(pos)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    check({raw}, {});
    std::vector<std::string_view> layers;
    std::vector<git::walk::GraphHash> names;
    for (size_t at = 0; at < raw.size();) {
        size_t next = raw.find("CGPH", at + 1);
        if (next == std::string_view::npos) next = raw.size();
        layers.push_back(raw.substr(at, next - at));
        git::walk::GraphHash h{};
        if (layers.back().size() >= h.size()) std::memcpy(h.data(), raw.data() + next - h.size(), h.size());
        names.push_back(h);
        at = next;
    }
    if (!layers.empty()) check(layers, names);
    return 0;
}
