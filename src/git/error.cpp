/*
 * Turns a libgit2 return code and the library's last error into a Failure value, and from that
 * into a command error. The code overloads capture the error first, then pass it to the Failure
 * overloads in the header, which pick the bare message or the text with class and code.
 */
#include "git/error.h"

#include <array>

#include <fmt/format.h>

#include "git/handles.h"

namespace git {

namespace {
// Indexed by libgit2's class number, so the order must not change: 4 is "Reference".
constexpr std::array<std::string_view, 35> kClasses = {
    "None",      "NoMemory", "Os",        "Invalid",  "Reference", "Zlib",       "Repository", "Config",  "Regex",
    "Odb",       "Index",    "Object",    "Net",      "Tag",       "Tree",       "Indexer",    "Ssl",     "Submodule",
    "Thread",    "Stash",    "Checkout",  "FetchHead", "Merge",    "Ssh",        "Filter",     "Revert",  "Callback",
    "CherryPick", "Describe", "Rebase",   "Filesystem", "Patch",   "Worktree",   "Sha1",       "Http",
};
}  // namespace

std::string_view class_name(int klass) {
    // Class 0 is turned away along with numbers outside the table, so "None" is never returned.
    if (klass < 1 || klass > 34) return {};
    return kClasses[static_cast<size_t>(klass)];
}

std::string_view code_name(int code) {
    switch (code) {
        case -3: return "NotFound";
        case -4: return "Exists";
        case -5: return "Ambiguous";
        case -6: return "BufSize";
        case -7: return "User";
        case -8: return "BareRepo";
        case -9: return "UnbornBranch";
        case -10: return "Unmerged";
        case -11: return "NotFastForward";
        case -12: return "InvalidSpec";
        case -13: return "Conflict";
        case -14: return "Locked";
        case -15: return "Modified";
        case -16: return "Auth";
        case -17: return "Certificate";
        case -18: return "Applied";
        case -19: return "Peel";
        case -20: return "Eof";
        case -21: return "Invalid";
        case -22: return "Uncommitted";
        case -23: return "Directory";
        case -24: return "MergeConflict";
        case -33: return "HashsumMismatch";
        case -34: return "IndexDirty";
        case -35: return "ApplyFail";
        case -36: return "Owner";
        case -37: return "Timeout";
        // Codes without a name here, such as the generic -1, leave the code part out of the full
        // text.
        default: return {};
    }
}

std::string Failure::full_text() const {
    std::string text = message;
    // With class 4 and code -3 the message gains "; class=Reference (4); code=NotFound (-3)".
    if (auto c = class_name(klass); !c.empty()) text += fmt::format("; class={} ({})", c, klass);
    if (auto c = code_name(code); !c.empty()) text += fmt::format("; code={} ({})", c, code);
    return text;
}

Failure last_failure(int code) {
    Failure f;
    f.code = code;
    // Call this before any other libgit2 call on the thread, which could replace the last error;
    // the text is copied, so the Failure outlives it.
    if (const git_error* e = git_error_last(); e && e->message) {
        f.klass = e->klass;
        f.message = e->message;
    } else {
        // The class stays 0 here, so the full text shows no class part.
        f.message = "an unknown error occurred";
    }
    return f;
}

command::CommandError message_error(int code) { return message_error(last_failure(code)); }
command::CommandError full_error(int code) { return full_error(last_failure(code)); }

}  // namespace git
