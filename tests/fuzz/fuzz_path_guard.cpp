// The path guard on a scratch tree: whatever path it is given and whatever it then
// writes or removes through the accepted path, nothing outside the open repository
// changes. The tree holds links that lead out, a FIFO and a secret beside the root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "workspace/path_guard.h"
#include "workspace/state.h"

namespace fs = std::filesystem;

namespace {

struct Scratch {
    fs::path base, root, outside;
    std::unique_ptr<workspace::WorkspaceState> state;

    Scratch() {
        char tmpl[] = "/tmp/vorel-fuzz-guard-XXXXXX";
        base = ::mkdtemp(tmpl);
        root = base / "repo";
        outside = base / "outside";
        fs::create_directories(root / "src");
        fs::create_directories(outside);
        std::ofstream(outside / "secret") << "secret";
        std::ofstream(root / "src" / "a.txt") << "a";
        fs::create_directory_symlink(outside, root / "out");
        fs::create_symlink(outside / "secret", root / "secret-link");
        fs::create_symlink(outside / "new", root / "dangling");
        ::mkfifo((root / "pipe").c_str(), 0600);
        state = std::make_unique<workspace::WorkspaceState>(base / "data");
        state->lock()->profile = workspace::WorkspaceProfile{"local", base / "profile", workspace::OpenRepository{"id", root}};
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    std::string outside_listing() const {
        std::string out;
        for (const auto& e : fs::recursive_directory_iterator(outside)) out += e.path().string() + "\n";
        std::ifstream in(outside / "secret");
        out += std::string(std::istreambuf_iterator<char>(in), {});
        return out;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch s;
    static const std::string before = s.outside_listing();
    if (size == 0) return 0;
    // The first byte picks the operation; the rest is a path, relative to the root
    // when it does not start with "/".
    const std::uint8_t op = data[0] % 4;
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string path = rest.empty() || rest[0] != '/' ? (s.root / rest).string() : rest;
    auto g = workspace::resolve_in_workspace(*s.state, path, op != 3);
    if (g) {
        switch (op) {
            case 0: {
                auto fd = g->open(O_RDONLY | O_NONBLOCK);
                break;
            }
            case 1: (void)g->write_whole("fuzz"); break;
            case 2: (void)g->unlink_entry(); break;
            case 3: (void)g->remove_entry_tree(); break;
        }
    }
    if (s.outside_listing() != before) __builtin_trap();
    // Keep the tree's shape for the next input.
    fs::create_directories(s.root / "src");
    return 0;
}
