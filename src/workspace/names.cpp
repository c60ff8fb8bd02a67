/*
 * Holds the rules for names, folder slugs and remote addresses. A project name is validated for
 * display, then `slugify_unique` derives a folder name from it that is free both in the registry
 * and on disk, and `managed_repo_path` turns a slug back into a path. `parse_remote_url` reduces a
 * clone address to host, path and a rebuilt URL. Nothing here changes the disk; only
 * `slug_is_free` looks at it.
 */
#include "workspace/names.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "workspace/text.h"
#include "util/utf8.h"

namespace workspace {

namespace {
constexpr std::string_view kNameRule = "Give the project a name of up to 100 characters.";

bool is_slug_edge(char c) { return c == '-' || c == '.' || c == '_'; }
}  // namespace

util::Expected<std::string, command::CommandError> validate_project_name(std::string_view name) {
    // UTF-8 is checked first because the limit counts scalars, not bytes: a hundred "é" take 200
    // bytes and still pass. Length is measured after trimming, so a name of blanks counts 0 and is
    // refused.
    if (util::is_valid_utf8(name)) {
        std::string_view trimmed = text::trim_white_space(name);
        size_t n = text::scalar_count(trimmed);
        if (n >= 1 && n <= 100 && !text::has_control_character(trimmed)) return std::string(trimmed);
    }
    return util::unexpected(command::CommandError::invalid_name(std::string(kNameRule)));
}

// "My App! (v2)" first becomes "my-app-v2-", with "! (" merged into one "-", and loses its last
// "-" to give "my-app-v2".
std::string slugify_unique(const std::filesystem::path& profile_dir, const std::vector<WorkspaceRepo>& entries,
                           std::string_view name) {
    const std::string valid = util::utf8_lossy(name);
    std::string_view trimmed = text::trim_white_space(valid);
    std::string base;
    // Bytes of a multi-byte scalar are all >= 0x80, so treating each as "other" and
    // merging runs of "-" gives one "-" per run of such characters.
    for (char ch : trimmed) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z')
            base += static_cast<char>(c + 32);
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_')
            base += static_cast<char>(c);
        else if (base.empty() || base.back() != '-')
            base += '-';
    }
    auto trim_edges = [](std::string& s, bool front) {
        while (!s.empty() && is_slug_edge(s.back())) s.pop_back();
        if (front) {
            size_t i = 0;
            while (i < s.size() && is_slug_edge(s[i])) ++i;
            s.erase(0, i);
        }
    };
    // Dropping leading dots also keeps the folder from being hidden or being called "..".
    trim_edges(base, true);
    if (base.size() > 64) base.resize(64);
    // The cut at 64 can leave a separator at the end, so that end is trimmed again; the front is
    // already clean.
    trim_edges(base, false);
    // Names without a usable character, such as "..." or one written wholly in Chinese, end up
    // here.
    if (base.empty()) base = "project";

    std::set<std::string> taken;
    for (const auto& e : entries)
        if (const auto* m = e.location.as_managed()) taken.insert(m->slug);
    const auto repos_dir = profile_dir / "repos";
    if (slug_is_free(taken, repos_dir, base)) return base;
    // Numbering starts at 2, so a second "app" becomes "app-2". The suffix comes on top of the 64
    // characters.
    for (unsigned long long n = 2;; ++n) {
        std::string candidate = fmt::format("{}-{}", base, n);
        if (slug_is_free(taken, repos_dir, candidate)) return candidate;
    }
}

// Both places count: an entry keeps its slug when its folder is gone, and a reserved folder keeps
// its slug before it has an entry.
bool slug_is_free(const std::set<std::string>& taken, const std::filesystem::path& repos_dir,
                  std::string_view candidate) {
    if (taken.count(std::string(candidate))) return false;
    struct stat st {};
    return ::stat((repos_dir / candidate).c_str(), &st) != 0;
}

std::filesystem::path managed_repo_path(const std::filesystem::path& profile_dir, std::string_view slug) {
    // Separators of either platform, a drive colon and NUL would all let a stored slug
    // name something other than one folder directly inside `repos`.
    const bool plain = !slug.empty() && slug != "." && slug != ".." &&
                       slug.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
    return profile_dir / "repos" / (plain ? std::string(slug) : std::string(".invalid-slug"));
}

std::optional<Remote> parse_remote_url(std::string_view address) {
    const size_t sep = address.find("://");
    // The short ssh form "user@host:path" has no "://" and ends here.
    if (sep == std::string_view::npos) return std::nullopt;
    std::string_view scheme = address.substr(0, sep);
    if (scheme != "http" && scheme != "https") return std::nullopt;
    std::string_view rest = address.substr(sep + 3);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = rest.substr(slash + 1);
    // User info is cut off and reaches none of the result's fields, while a port stays:
    // "user@host:8443" gives "host:8443". The last "@" counts, in case the user info holds one
    // itself.
    const size_t at = authority.rfind('@');
    std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);

    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    while (path.size() >= 4 && path.substr(path.size() - 4) == ".git") path.remove_suffix(4);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // Slashes go before and after ".git", so "team/app.git/" and "team/app/.git" both end as
    // "team/app". A path made only of these parts is empty by now.
    if (host.empty() || path.empty()) return std::nullopt;
    return Remote{std::string(host), std::string(path), fmt::format("{}://{}/{}", scheme, host, path)};
}

}  // namespace workspace
