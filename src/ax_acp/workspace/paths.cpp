/*
 * Works out which directory and file a tool call means, and cuts, selects and counts lines of
 * text. Paths are split into parts and compared part by part, so repeated or trailing slashes make
 * no difference. `resolve_root` relies on that to match a requested root against the session's
 * roots, and `resolve_tool_path` builds on its result. Only `canonicalize_lenient` follows links
 * on disk; the root matching goes by the text of the paths.
 */
#include "ax_acp/workspace/paths.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "util/utf8.h"

namespace ax_acp {

namespace fs = std::filesystem;

namespace {

struct Components {
    bool root = false;
    std::vector<std::string_view> parts;  // ".." kept; "." only as a relative path's first
};

// The parts are views into `p`, so the string behind it must outlive the result. "/a//b/" gives a,
// b; "./a" gives ".", a; "a/./b" gives a, b.
Components components(std::string_view p) {
    Components c;
    if (!p.empty() && p.front() == '/') c.root = true;
    size_t i = 0;
    bool first = true;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view part = p.substr(i, j - i);
        if (!part.empty()) {
            if (part != "." || (first && !c.root && i == 0)) c.parts.push_back(part);
        }
        first = false;
        i = j + 1;
    }
    return c;
}

std::optional<std::string> real_path(const std::string& p) {
    // With a null buffer, realpath allocates the result itself, so it must be released with free.
    std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), &std::free);
    if (!r) return std::nullopt;
    return std::string(r.get());
}

}  // namespace

bool is_absolute_path(std::string_view p) { return !p.empty() && p.front() == '/'; }

// Purely textual: a ".." removes the part before it without looking at links, and is dropped at
// the top. "/a/b/../c" becomes /a/c and "/../a" becomes /a.
fs::path absolutize_path(const fs::path& p) {
    std::string full = p.native();
    if (!is_absolute_path(full)) {
        char buf[PATH_MAX];
        std::string base = ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string(".");
        full = full.empty() ? base : base + "/" + full;
    }
    Components c = components(full);
    std::vector<std::string_view> kept;
    for (auto part : c.parts) {
        if (part == ".") continue;
        if (part == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    std::string out = c.root ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '/';
        out += kept[i];
    }
    if (out.empty()) out = ".";
    return fs::path(out);
}

// Tries the whole path, then only its parent, then the textual form. If /link points to /data and
// new.txt is missing, /link/new.txt becomes /data/new.txt.
fs::path canonicalize_lenient(const fs::path& p) {
    if (auto r = real_path(p.native())) return fs::path(*r);
    Components c = components(p.native());
    // A final ".." or "." is no file name, so it cannot be put back behind a resolved parent.
    if (!c.parts.empty() && c.parts.back() != ".." && c.parts.back() != ".") {
        std::string_view name = c.parts.back();
        std::string parent = c.root ? "/" : "";
        for (size_t i = 0; i + 1 < c.parts.size(); ++i) {
            if (i > 0) parent += '/';
            parent += c.parts[i];
        }
        if (!parent.empty()) {
            if (auto rp = real_path(parent)) return fs::path(*rp) / std::string(name);
        }
    }
    return absolutize_path(p);
}

bool paths_equal(const fs::path& a, const fs::path& b) {
    Components ca = components(a.native()), cb = components(b.native());
    return ca.root == cb.root && ca.parts == cb.parts;
}

// The working directory comes first, and an equal entry in `roots` is skipped so that it is not
// listed twice.
std::vector<fs::path> root_candidates(const fs::path& cwd, const std::vector<fs::path>& roots) {
    std::vector<fs::path> out{cwd};
    for (const auto& r : roots) {
        if (!paths_equal(r, cwd)) out.push_back(r);
    }
    return out;
}

Result<fs::path> resolve_root(const fs::path& cwd, const std::vector<fs::path>& roots,
                              const std::optional<std::string>& requested) {
    if (!requested) return cwd;
    const fs::path r = absolutize_path(*requested);
    const Components cr = components(r.native());
    const auto candidates = root_candidates(cwd, roots);
    for (const auto& c : candidates) {
        // Returns the candidate's own spelling, not the requested one.
        if (paths_equal(r, c)) return c;
        Components cc = components(c.native());
        // The length test must come first, since std::equal reads as many parts of the request as
        // the candidate has. Comparing whole parts keeps /work2 from counting as beneath /work.
        if (cc.root == cr.root && cr.parts.size() > cc.parts.size() &&
            std::equal(cc.parts.begin(), cc.parts.end(), cr.parts.begin())) {
            bool plain = true;
            for (size_t i = cc.parts.size(); i < cr.parts.size(); ++i) {
                if (cr.parts[i] == "." || cr.parts[i] == "..") plain = false;
            }
            if (plain) return r;
        }
    }
    std::string listed;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) listed += ", ";
        listed += util::path_text_lossy(candidates[i]);
    }
    return fail(fmt::format("unknown root `{}` (workspace roots: {})", util::path_text_lossy(r), listed));
}

Result<fs::path> resolve_tool_path(const fs::path& cwd, const std::vector<fs::path>& roots,
                                   const std::optional<std::string>& requested, std::string_view path) {
    auto root = resolve_root(cwd, roots, requested);
    // A bad root fails the call even when `path` is absolute and would not use it.
    if (!root) return root;
    if (is_absolute_path(path)) return fs::path(std::string(path));
    return *root / std::string(path);
}

std::string truncate_tool_output(std::string text) {
    if (text.size() <= kToolOutputCap) return text;
    // Sizes are in bytes. The marker is added after the cut, so the result can be longer than the
    // cap.
    text.resize(util::utf8_cut_at_most(text, kToolOutputCap));
    text += "\n[truncated]";
    return text;
}

std::vector<std::string> read_file_lines(std::string_view text, std::uint64_t skip, std::optional<std::uint64_t> limit) {
    std::vector<std::string> out;
    for_selected_lines(text, skip, limit, [&out](std::string_view line) { out.emplace_back(line); });
    return out;
}

std::string join_selected_lines(std::string_view text, std::uint64_t skip, std::optional<std::uint64_t> limit) {
    std::string out;
    // A flag is needed because an empty `out` does not mean that no line came: the lines "" and
    // "a" must give "\na".
    bool first = true;
    for_selected_lines(text, skip, limit, [&](std::string_view line) {
        if (!first) out += '\n';
        out += line;
        first = false;
    });
    return out;
}

// Counts newlines, plus one for a last line without its own: "a\nb" gives 2, "a\n" gives 1 and
// empty text 0.
std::size_t count_lines(std::string_view text) {
    std::size_t n = 0;
    for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '\n', text.data() + text.size() - p)));
         ++p)
        ++n;
    return n + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

}  // namespace ax_acp
