/*
 * Cuts a byte stream into lines and lines into events, holding whatever is unfinished between
 * calls. feed first settles whether the stream opens with a byte-order mark, then scan finds the
 * line ends and hands each whole line on to be read as a field. A blank line turns the gathered
 * data into an event and resets type and data, while the last id and retry value carry over to
 * later events. Once the limit is passed, further input yields nothing, but events completed
 * earlier in that same call are still returned.
 */
#include "http/sse.h"

#include <algorithm>
#include <cstring>

namespace http {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::size_t kNone = std::string_view::npos;

std::size_t find_byte(std::string_view s, char c, std::size_t from) {
    if (from >= s.size()) return kNone;
    const void* p = std::memchr(s.data() + from, c, s.size() - from);
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - s.data()) : kNone;
}

}  // namespace

std::vector<SseEvent> SseParser::feed(std::string_view bytes) {
    std::vector<SseEvent> out;
    if (over_) return out;
    if (!bom_checked_) {
        while (bom_.size() < kBom.size() && !bytes.empty() && kBom.starts_with(bom_ + bytes.front())) {
            bom_ += bytes.front();
            bytes.remove_prefix(1);
        }
        // Too few bytes to decide yet: they wait in bom_ for the next call.
        if (bom_.size() < kBom.size() && bytes.empty()) return out;
        bom_checked_ = true;
        // Bytes that began like a mark but were not one are the stream's own.
        if (bom_ != kBom) scan(bom_, out);
        bom_.clear();
    }
    scan(bytes, out);
    return out;
}

// The last id and retry value stay readable after this.
void SseParser::finish() {
    line_.clear();
    type_.clear();
    data_.clear();
    has_data_ = false;
}

void SseParser::stop() {
    over_ = true;
    finish();
    line_.shrink_to_fit();
    data_.shrink_to_fit();
}

void SseParser::scan(std::string_view bytes, std::vector<SseEvent>& out) {
    // The next CR and LF are remembered, so every byte is searched once.
    std::size_t pos = 0;
    std::size_t next_lf = find_byte(bytes, '\n', 0);
    std::size_t next_cr = find_byte(bytes, '\r', 0);
    while (pos < bytes.size() && !over_) {
        if (after_cr_) {
            // The LF of a CRLF whose CR ended the previous piece.
            after_cr_ = false;
            if (bytes[pos] == '\n') {
                ++pos;
                continue;
            }
        }
        // kNone is the largest size, never below pos, so a byte known to be absent is not searched
        // for again.
        if (next_lf < pos) next_lf = find_byte(bytes, '\n', pos);
        if (next_cr < pos) next_cr = find_byte(bytes, '\r', pos);
        const std::size_t end = std::min(next_lf, next_cr);
        const std::size_t piece = (end == kNone ? bytes.size() : end) - pos;
        // Checked before appending, so line_ never outgrows the limit. With a limit of 10 and 6
        // bytes held, 4 more pass and 5 stop the parser.
        if (line_.size() + piece > max_) {
            stop();
            return;
        }
        if (end == kNone) {
            line_.append(bytes.substr(pos));
            return;
        }
        // A line that lies wholly in this piece is read in place, without a copy.
        if (line_.empty()) {
            line(bytes.substr(pos, piece), out);
        } else {
            line_.append(bytes.substr(pos, piece));
            line(line_, out);
            line_.clear();
        }
        pos = end + 1;
        if (bytes[end] == '\r') {
            // The matching LF may only arrive with the next call, so the flag carries over.
            if (pos == bytes.size()) after_cr_ = true;
            else if (bytes[pos] == '\n') ++pos;
        }
    }
}

void SseParser::line(std::string_view l, std::vector<SseEvent>& out) {
    if (l.empty()) {
        // An empty "data:" line still makes an event, which is why a flag is tested and not the
        // text. A type without data is dropped.
        if (has_data_) {
            SseEvent e;
            if (!type_.empty()) e.type = type_;
            e.data = std::move(data_);
            e.last_event_id = last_id_;
            e.retry = retry_;
            out.push_back(std::move(e));
        }
        type_.clear();
        data_.clear();
        has_data_ = false;
        return;
    }
    if (l.front() == ':') return;
    std::string_view field = l, value;
    if (auto colon = l.find(':'); colon != std::string_view::npos) {
        field = l.substr(0, colon);
        value = l.substr(colon + 1);
        // Only one space goes: "data:  x" keeps the second.
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    if (field == "event") {
        type_ = value;
    } else if (field == "data") {
        // The joined data is one message: it obeys the same limit as a line.
        if (data_.size() + (has_data_ ? 1 : 0) + value.size() > max_) {
            // The view l may point into line_, which stop clears, so nothing may read l or value
            // after this.
            stop();
            return;
        }
        if (has_data_) data_ += '\n';
        data_ += value;
        has_data_ = true;
    } else if (field == "id") {
        // An id holding a NUL is ignored; an empty one clears the stored id.
        if (value.find('\0') == std::string_view::npos) last_id_ = value;
    } else if (field == "retry") {
        // At most 17 digits get through, which a 64-bit long can hold, so stol does not throw
        // there.
        if (!value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos && value.size() < 18)
            retry_ = std::stol(std::string(value));
    }
}

}  // namespace http
