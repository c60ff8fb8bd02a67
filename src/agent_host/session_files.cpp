/*
 * Answers an agent's requests to read and write text files within the folders of a live session.
 * Both handlers check that the parameters are text, compare the path with the session's roots by
 * name, and then hand all the roots to a confined read or write that opens the file. Failures from
 * each stage come back as JSON-RPC errors, and a path found to lead out gets the same error at
 * either stage.
 */
#include "agent_host/session_files.h"

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "ax_acp/tools/local_files.h"
#include "ax_acp/workspace/paths.h"
#include "sys/beneath.h"
#include "util/limits.h"
#include "util/os_error.h"
#include "util/utf8.h"

namespace agent_host {

namespace fs = std::filesystem;
using jsonrpc::Error;
using jsonrpc::Result;

// The pointer refers into `p`, so it holds only while `p` lives unchanged. A missing member and
// one of another type both give null.
const std::string* text_param(const Json& p, const char* key) {
    auto it = p.find(key);
    return it != p.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

namespace {

// A negative, fractional or text value counts as absent and raises no error.
std::optional<std::uint64_t> count_param(const Json& p, const char* key) {
    auto it = p.find(key);
    if (it == p.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

Error outside(const std::string& path) {
    return Error{Error::kInvalidParams, "Invalid params", Json(fmt::format("{} is outside the session's workspace", path))};
}

// The roots of the session when `path` lies lexically beneath one of them. The
// file itself is then opened beneath the root's descriptor, which is what keeps
// links and races from leading out.
util::Expected<SessionRoots, Error> check_session_path(const SessionLookup& roots_of, const std::string& session,
                                                       const std::string& path) {
    auto roots = roots_of(session);
    // An unknown session and a relative path get the same error as a path outside the roots, so
    // the answer does not tell which it was.
    if (!roots || !ax_acp::is_absolute_path(path)) return util::unexpected(outside(path));
    fs::path p = ax_acp::absolutize_path(path);
    // Compares whole components, not characters: root "/work/app" holds "/work/app/a.txt" but not
    // "/work/apple/a.txt", where "app" meets "apple".
    auto within = [&p](const fs::path& root) {
        fs::path r = ax_acp::absolutize_path(root);
        auto pi = p.begin();
        for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
            if (ri->empty()) continue;
            if (pi == p.end() || *pi != *ri) return false;
        }
        return true;
    };
    if (within(roots->cwd)) return *roots;
    for (const auto& d : roots->additional_directories)
        if (within(d)) return *roots;
    return util::unexpected(outside(path));
}

}  // namespace

Result read_session_file(const SessionLookup& roots_of, const Json& params) {
    const std::string* session = text_param(params, "sessionId");
    const std::string* path = text_param(params, "path");
    if (!session || !path) return util::unexpected(Error::invalid_params("sessionId and path must be text"));
    auto roots = check_session_path(roots_of, *session, *path);
    if (!roots) return util::unexpected(roots.error());
    ax_acp::SessionFolders folders{roots->cwd, roots->additional_directories};
    // Read once, so the read and its error text use the same limit.
    const std::size_t max_bytes = util::limits::text_file_max_bytes();
    auto text = ax_acp::read_confined_file(folders, fs::path(*path), max_bytes);
    if (!text) {
        int err = text.error();
        // The names passed the check above, but the open itself found the path leading out.
        if (sys::beneath::is_escape(err)) return util::unexpected(outside(*path));
        if (err == ENOENT)
            return util::unexpected(Error{-32002, "Resource not found", Json{{"uri", *path}}});
        return util::unexpected(Error::internal_error(Json(ax_acp::read_error_text(err, max_bytes))));
    }
    // The whole text is checked even when a few lines are asked for, so a bad byte outside that
    // range fails the request too.
    if (!util::is_valid_utf8(*text))
        return util::unexpected(Error::internal_error(Json("stream did not contain valid UTF-8")));
    auto line = count_param(params, "line");
    auto limit = count_param(params, "limit");
    // A whole-file read answers the text as it is, so an edit written back keeps
    // the file's line ends.
    if (!line && !limit) return Json{{"content", std::move(*text)}};
    std::uint64_t skip = line && *line > 0 ? *line - 1 : 0;
    return Json{{"content", ax_acp::join_selected_lines(*text, skip, limit)}};
}

Result write_session_file(const SessionLookup& roots_of, const Json& params) {
    const std::string* session = text_param(params, "sessionId");
    const std::string* path = text_param(params, "path");
    const std::string* content = text_param(params, "content");
    // These are null checks on pointers, so an empty `content` is accepted and written as empty
    // text.
    if (!session || !path || !content)
        return util::unexpected(Error::invalid_params("sessionId, path and content must be text"));
    auto roots = check_session_path(roots_of, *session, *path);
    if (!roots) return util::unexpected(roots.error());
    ax_acp::SessionFolders folders{roots->cwd, roots->additional_directories};
    auto done = ax_acp::write_confined_file(folders, fs::path(*path), *content);
    if (!done) {
        // Unlike a read, a write has no separate answer for a missing path: any error but an
        // escape is reported with the system's text.
        if (sys::beneath::is_escape(done.error())) return util::unexpected(outside(*path));
        return util::unexpected(Error::internal_error(Json(util::os_error_text(done.error()))));
    }
    return Json::object();
}

}  // namespace agent_host
