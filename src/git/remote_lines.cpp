/*
 * Collects a remote's text as it arrives in pieces and gives it back as printable lines, each
 * prefixed with "remote: ". Bytes gather in a current line until a newline, which cleans, trims
 * and stores it within a total byte limit. Whatever the limit drops is remembered and shown as a
 * final ellipsis line.
 */
#include "git/remote_lines.h"

#include "util/utf8.h"

namespace git {

namespace {

// C0, DEL and C1; a tab reads as a space.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

std::string printable(std::string_view raw) {
    // Made valid UTF-8 first, so the loop can step by whole characters.
    std::string valid = util::utf8_lossy(raw);
    std::string out;
    out.reserve(valid.size());
    for (size_t at = 0; at < valid.size();) {
        util::Scalar s = util::decode_scalar(valid, at);
        if (s.value == '\t') out += ' ';
        else if (!is_control(s.value)) out.append(valid, at, s.length);
        at += s.length;
    }
    return out;
}

}  // namespace

void RemoteLines::add(std::string_view piece) {
    for (char ch : piece) {
        // The flag outlives the call, so a CR LF split between two pieces still ends the line.
        // "10%\r20%\n" keeps just "20%".
        if (after_cr_) {
            after_cr_ = false;
            // A bare carriage return starts the line over (progress counters do this).
            if (ch != '\n') current_.clear();
        }
        if (ch == '\n') {
            end_line();
        } else if (ch == '\r') {
            after_cr_ = true;
        } else if (full()) {
            cut_ = true;
        } else if (current_.size() < kMaxBytes) {
            current_ += ch;
        } else {
            cut_ = true;
        }
    }
}

void RemoteLines::end_line() {
    std::string line(util::trim_white_space(printable(current_)));
    current_.clear();
    if (line.empty()) return;
    if (full()) {
        cut_ = true;
        return;
    }
    // A stored line never exceeds the room left, so bytes_ stays within kMaxBytes and this
    // subtraction cannot wrap.
    if (size_t room = kMaxBytes - bytes_; line.size() > room) {
        line.resize(util::utf8_cut_at_most(line, room));
        cut_ = true;
        if (line.empty()) return;
    }
    bytes_ += line.size();
    lines_.push_back(std::move(line));
}

std::string RemoteLines::text() const {
    // Works on a copy, so the unfinished line stays open and later pieces can still extend it.
    RemoteLines all = *this;
    all.end_line();  // a last line the server did not end
    std::string out;
    for (const auto& line : all.lines_) out += (out.empty() ? "" : "\n") + std::string("remote: ") + line;
    if (all.cut_) out += (out.empty() ? "" : "\n") + std::string("remote: \u2026");
    return out;
}

}  // namespace git
