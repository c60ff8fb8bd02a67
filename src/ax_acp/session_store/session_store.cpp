/*
 * Turns session records into JSON text and back, and keeps one file for each session id in a
 * single folder. A save checks the id, creates the folder, then builds and measures the whole text
 * before it takes the session's lock and replaces the file. A load runs the other way, from a
 * bounded read through the strict decoder, and a listing uses the same decoder but drops the
 * messages. The store's mu_ guards the counter and the slot map for a moment, while a slot's own
 * mutex is held across the write. Loads, listings and deletes take neither lock.
 */
#include "ax_acp/session_store/session_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "ax_acp/agent/ids.h"
#include "sys/atomic_file.h"
#include "sys/dir_stream.h"
#include "sys/read_file.h"
#include "util/json_decode.h"
#include "util/limits.h"
#include "util/os_error.h"
#include "util/json_text.h"
#include "util/utf8.h"

namespace ax_acp {

namespace fs = std::filesystem;
namespace jdec = util::jdec;

// The id becomes part of a file name, so "/" and "." are left out: an id cannot name another
// folder or blur the dots that divide a temporary's name. Plain range tests keep the answer
// independent of the locale.
bool is_valid_session_id(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

Result<std::string> validate_session_id(std::string_view id) {
    if (!is_valid_session_id(id)) return fail("invalid session id");
    return std::string(id);
}

// Works from the right end, because the uuid has a fixed length and the id does not. For
// ".a.<uuid>.tmp", 43 characters long, the cut leaves the 38 of "a.<uuid>", the shortest that
// passes; the dot must then stand at index 38 - 36 - 1 = 1.
bool is_session_temporary_name(std::string_view name) {
    constexpr std::size_t kUuid = 36;
    if (!name.starts_with('.') || !name.ends_with(".tmp")) return false;
    // For the bare name ".tmp" the count 4 - 5 wraps to a huge number, which substr clamps to the
    // end; the remaining "tmp" then fails the length test.
    name = name.substr(1, name.size() - 5);
    if (name.size() < kUuid + 2 || name[name.size() - kUuid - 1] != '.') return false;
    const std::string_view uuid = name.substr(name.size() - kUuid);
    for (std::size_t i = 0; i < kUuid; ++i) {
        const char c = uuid[i];
        // The hyphens give groups of 8, 4, 4, 4 and 12 digits. Uppercase hex is refused, so a
        // temporary with such a uuid would not be recognised.
        const bool ok = (i == 8 || i == 13 || i == 18 || i == 23) ? c == '-'
                                                                     : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!ok) return false;
    }
    return is_valid_session_id(name.substr(0, name.size() - kUuid - 1));
}

Error os_error(int err) { return Error(util::os_error_text(err)); }

Error path_context(std::string_view verb, const fs::path& path, Error cause) {
    return std::move(cause).context(fmt::format("{} {}", verb, util::path_text_lossy(path)));
}

// The member names written here are the ones decode_session asks for, so the two must change
// together.
Result<std::string> serialize_stored_session(const StoredSession& s) {
    auto path_json = [](const fs::path& p) -> std::optional<std::string> {
        // A path with invalid UTF-8 fails the save; replacing its bad bytes would make a later
        // load point at a different folder.
        if (!util::is_valid_utf8(p.native())) return std::nullopt;
        return util::json_string(p.native());
    };
    auto cwd = path_json(s.cwd);
    if (!cwd) return fail("path contains invalid UTF-8 characters");
    std::string out = "{\"cwd\":" + *cwd + ",\"roots\":[";
    for (size_t i = 0; i < s.roots.size(); ++i) {
        auto r = path_json(s.roots[i]);
        if (!r) return fail("path contains invalid UTF-8 characters");
        if (i > 0) out += ',';
        out += *r;
    }
    out += "],\"model\":" + util::json_string(s.model) + ",\"title\":";
    out += s.title ? util::json_string(*s.title) : std::string("null");
    out += fmt::format(",\"updated_at\":{},\"messages\":[", s.updated_at);
    for (size_t i = 0; i < s.messages.size(); ++i) {
        if (i > 0) out += ',';
        out += util::json_text(s.messages[i]);
    }
    out += "]}";
    return out;
}

namespace {

// The messages of a session that is only listed: checked as a load checks them, so
// the listing shows exactly the sessions that load, but never built.
struct UncheckedMessages {};

// Stops at the first bad element, which fails the whole record; nothing is stored on the way.
jdec::Status decode_value(const jdec::Value& v, UncheckedMessages&) {
    if (!v.is_array()) return util::unexpected(jdec::invalid_type(v, "a sequence"));
    for (const jdec::Value& m : v.elements())
        if (auto st = jdec::check_any_json(m); !st) return st;
    return {};
}

template <class Messages>
jdec::Status decode_session(const jdec::Value& v, StoredSession& out, Messages& messages) {
    // The folders are decoded as strings and become paths only once the whole record has passed.
    // On failure `out` may already be partly filled, so the caller must drop it.
    std::string cwd;
    std::vector<std::string> roots;
    auto st = jdec::decode_record(v, "struct StoredSession",
                                  {jdec::field("cwd", cwd), jdec::field_or_default("roots", roots),
                                   jdec::field("model", out.model), jdec::field("title", out.title),
                                   jdec::field("updated_at", out.updated_at),
                                   jdec::field_or_default("messages", messages)});
    if (!st) return st;
    out.cwd = cwd;
    out.roots.assign(roots.begin(), roots.end());
    return {};
}

// The one bound of a session file, for saving and reading alike: the setting, within
// what the decoder can take at all (its offsets are 32 bits).
std::size_t session_file_limit() {
    // However high the setting is, the result stays at or below 4294967295 - 1 = 4294967294 bytes.
    return std::min<std::size_t>(util::limits::session_file_max_bytes(), std::numeric_limits<std::uint32_t>::max() - 1);
}

Result<StoredSession> parse_session(std::string_view text, bool keep_messages) {
    // A byte-order mark is not JSON; the reader would skip it silently.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
    jdec::ParseLimits limits;
    limits.max_bytes = session_file_limit();
    auto doc = jdec::Document::parse(text, limits);
    if (!doc) return fail(doc.error().text());
    StoredSession out;
    UncheckedMessages unchecked;
    // Both branches fill the same other fields of `out`; without keep_messages, out.messages stays
    // empty.
    auto st = keep_messages ? decode_session(doc->root(), out, out.messages) : decode_session(doc->root(), out, unchecked);
    if (!st) return fail(st.error().text());
    return out;
}

// Why the file at `path` could not be read (`err` from a read bounded by `limit`).
Error unreadable_session_file(const fs::path& path, int err, std::size_t limit) {
    // The size is looked up only for the message. If that lookup fails too, the plain reading
    // error is given instead.
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (err == EFBIG && !ec)
        return path_context(
            "parsing", path,
            Error(fmt::format("JSON text of {} bytes is larger than the limit of {} bytes", size, limit)));
    return path_context("reading", path, os_error(err));
}

}  // namespace

Result<StoredSession> parse_stored_session(std::string_view text) {
    return parse_session(text, true);
}

Result<StoredSession> parse_stored_session_summary(std::string_view text) {
    return parse_session(text, false);
}

namespace {

// Creates `dir` and its missing parents; new folders are private (0700).
int create_folders(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return 0;
    // The recursion ends at a folder that exists, at "/" (its own parent) or at a bare relative
    // name (no parent). With only "/a" present, "/a/b/c" first makes "/a/b" and then "/a/b/c".
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (int e = create_folders(dir.parent_path()); e != 0) return e;
    }
    // EEXIST may mean that someone else made the folder since the check above, or that something
    // other than a folder has the name. The second look tells these apart, and the latter answers
    // ENOTDIR.
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
        if (fs::is_directory(dir, ec)) return 0;
        return ENOTDIR;
    }
    return errno;
}

}  // namespace

namespace {
// save_session begins its refusal with this text and is_oversized_save searches for it, so the
// wording has to stay in one constant.
constexpr std::string_view kOversizedSave = "the session's file would take";
}  // namespace

// An error with a cause does not count, so ask this before adding context to what save_session
// returned.
bool is_oversized_save(const Error& e) { return e.cause() == nullptr && e.message().starts_with(kOversizedSave); }

SessionStore::SessionStore(fs::path folder) : folder_(std::move(folder)) {}

// Here a bad id is an error, which save_session passes on; load_session and delete_session treat
// it as a session that does not exist.
Result<fs::path> SessionStore::session_file_path(std::string_view id) const {
    auto valid = validate_session_id(id);
    if (!valid) return fail(std::move(valid).error());
    return folder_ / fmt::format("{}.json", id);
}

// The first number is 1. Gaps do no harm, since save_session only compares which number is larger.
std::uint64_t SessionStore::next_snapshot_seq() {
    std::lock_guard lock(mu_);
    return ++seq_;
}

// mu_ covers just the lookup. The shared pointer lets save_session hold the slot's mutex during a
// slow write without holding up saves of other sessions.
std::shared_ptr<SessionStore::Slot> SessionStore::slot_for(const std::string& id) {
    std::lock_guard lock(mu_);
    auto& slot = slots_[id];
    if (!slot) slot = std::make_shared<Slot>();
    return slot;
}

Status SessionStore::save_session(std::string_view id, const StoredSession& record, std::optional<std::uint64_t> seq) {
    auto path = session_file_path(id);
    if (!path) return fail(std::move(path).error());
    if (int e = create_folders(folder_); e != 0) return fail(path_context("creating", folder_, os_error(e)));
    auto text = serialize_stored_session(record);
    if (!text) return fail(std::move(text).error());
    // Reading takes a file no larger than this, so a save never writes one that would
    // stop the session from being listed and loaded again; the last file stays.
    if (const std::size_t limit = session_file_limit(); text->size() > limit)
        return fail(fmt::format("{} {} bytes, over the limit of {} bytes (VOREL_SESSION_MAX_BYTES)", kOversizedSave,
                                text->size(), limit));

    auto slot = slot_for(std::string(id));
    std::lock_guard write_lock(slot->write);
    // If snapshot 7 came first and 5 arrives later, 5 < 7 and it is dropped; a second 7 would be
    // written. A save without a number is always attempted and leaves last_written as it was.
    if (seq) {
        if (slot->written && *seq < slot->last_written) return {};
        slot->written = true;
        slot->last_written = *seq;
    }
    int dirfd = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return fail(os_error(errno));
    sys::AtomicWriteOptions options;
    options.new_mode = 0600;
    // This shape must keep matching is_session_temporary_name, or the sweep at start would pass
    // over the leftovers. The fresh uuid keeps two saves from sharing a temporary.
    options.temp_name = fmt::format(".{}.{}.tmp", id, new_uuid_id());
    auto written = sys::write_file_atomic_at(dirfd, fmt::format("{}.json", id), *text, options);
    ::close(dirfd);
    if (!written) return fail(os_error(written.error()));
    return {};
}

Result<std::optional<StoredSession>> SessionStore::load_session(std::string_view id) const {
    // An unusable id is answered like a missing file, with an empty optional, so callers have one
    // case for "no such session". Errors are left for files that cannot be read or parsed.
    if (!is_valid_session_id(id)) return std::optional<StoredSession>{};
    const fs::path path = folder_ / fmt::format("{}.json", id);
    const std::size_t limit = session_file_limit();
    auto data = sys::read_regular_file(path, limit);
    if (!data) {
        if (data.error() == ENOENT) return std::optional<StoredSession>{};
        return fail(unreadable_session_file(path, data.error(), limit));
    }
    auto parsed = parse_stored_session(*data);
    if (!parsed) return fail(path_context("parsing", path, std::move(parsed).error()));
    return std::optional<StoredSession>(std::move(parsed).value());
}

Result<bool> SessionStore::delete_session(std::string_view id) const {
    if (!is_valid_session_id(id)) return false;
    const fs::path path = folder_ / fmt::format("{}.json", id);
    // The unlink itself decides, with no check beforehand: of two deletes at once, one answers
    // true and the other meets ENOENT and answers false.
    if (::unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    return fail(path_context("deleting", path, os_error(errno)));
}

void SessionStore::remove_leftover_temporaries() const {
    const int dirfd = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened, such as one not created before the first save, is passed
    // over silently.
    if (dirfd < 0) return;
    sys::remove_leftover_temporaries(dirfd, is_session_temporary_name);
    ::close(dirfd);
}

std::vector<std::pair<std::string, StoredSession>> SessionStore::list_sessions() const {
    std::vector<std::pair<std::string, StoredSession>> out;
    auto dir = sys::open_dir_stream(folder_);
    if (!dir) return out;
    const std::size_t limit = session_file_limit();
    while (struct dirent* e = ::readdir(dir->get())) {
        std::string_view name = e->d_name;
        // A size of 5 is the bare ".json", whose id would be empty. Temporaries end in ".tmp" and
        // drop out here as well.
        if (!name.ends_with(".json") || name.size() == 5) continue;
        // d_name belongs to the stream and the next readdir may overwrite it, so the id is copied.
        std::string id(name.substr(0, name.size() - 5));
        if (!util::is_valid_utf8(id)) continue;
        auto data = sys::read_regular_file(folder_ / std::string(name), limit);
        // A file that has vanished, is too large or does not parse is skipped, so one bad file
        // does not hide the others.
        if (!data) continue;
        auto parsed = parse_stored_session_summary(*data);
        if (!parsed) continue;
        out.emplace_back(std::move(id), std::move(parsed).value());
    }
    dir->reset();
    // readdir promises no order. Sessions b at 20, a at 20 and c at 30 come out as c, a, b.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a.second.updated_at != b.second.updated_at) return a.second.updated_at > b.second.updated_at;
        return a.first < b.first;
    });
    return out;
}

}  // namespace ax_acp
