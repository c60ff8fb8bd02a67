/*
 * Walks a JSON object byte by byte, holding no more than a short key and the text of one id. All
 * state lives in the fields, so a line may be split between feed() calls at any byte, even inside
 * an escape. feed() tracks depth and strings to tell top-level members from nested text;
 * end_member() records an id once its value has ended, and settle() decides whether enough is
 * known. A scan serves one line, as nothing here resets it.
 */
#include "jsonrpc/dropped_line.h"

namespace jsonrpc {
namespace {
constexpr std::size_t kMaxKey = 16;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
}  // namespace

void DroppedLineScan::end_member() {
    // An id over kMaxIdText bytes is left out rather than cut, since a cut one would be a
    // different id.
    if (key_ == "id" && !key_overflow_ && !id_overflow_ && !value_.empty()) {
        line_.id_known = true;
        line_.id_text = value_;
    }
    value_.clear();
    id_overflow_ = false;
    settle();
}

void DroppedLineScan::settle() {
    // A request of the peer is answered without its id; an answer needs its id.
    if (line_.has_method || (line_.id_known && has_answer_)) finish();
}

void DroppedLineScan::feed(std::string_view bytes) {
    for (char c : bytes) {
        if (phase_ == Phase::Done) return;
        if (opening_) {
            // A byte-order mark may open the line, as the parser reads it.
            if (c == kByteOrderMark[mark_]) {
                if (++mark_ == kByteOrderMark.size()) opening_ = false;
                continue;
            }
            // Part of a mark: the parser refuses the line, and so nothing is told.
            if (mark_ > 0) return finish();
            opening_ = false;
        }
        const bool top = depth_ == 1;
        // Holds inside and outside strings, so a string id keeps both quotes: "a" is stored as
        // three bytes, 7 as one.
        const bool capture = phase_ == Phase::InValue && key_ == "id" && !key_overflow_;
        if (in_string_) {
            if (escape_) escape_ = false;
            else if (c == '\\') escape_ = true;
            else if (c == '"') in_string_ = false;
            if (phase_ == Phase::InKey) {
                if (in_string_) {
                    if (key_.size() < kMaxKey) key_ += c;
                    else key_overflow_ = true;
                } else {
                    // Set first, because settle() below may replace it with Done: in
                    // {"id":7,"result": the scan stops at the closing quote of result, before its
                    // value.
                    phase_ = Phase::ExpectColon;
                    if (!key_overflow_) {
                        if (key_ == "method") line_.has_method = true;
                        if (key_ == "result" || key_ == "error") has_answer_ = true;
                        settle();
                    }
                }
            } else if (capture) {
                if (value_.size() < kMaxIdText) value_ += c;
                else id_overflow_ = true;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (phase_ == Phase::Start) {
            // Not an object: nothing can be told.
            if (c != '{') return finish();
            depth_ = 1;
            phase_ = Phase::ExpectKey;
            continue;
        }
        if (top && c == ',' && phase_ == Phase::InValue) {
            end_member();
            phase_ = Phase::ExpectKey;
            continue;
        }
        if (top && (c == '}' || c == ']')) {
            if (phase_ == Phase::InValue) end_member();
            return finish();
        }
        if (top && phase_ == Phase::ExpectKey) {
            if (c != '"') return finish();
            phase_ = Phase::InKey;
            in_string_ = true;
            key_.clear();
            key_overflow_ = false;
            continue;
        }
        if (top && phase_ == Phase::ExpectColon) {
            if (c != ':') return finish();
            phase_ = Phase::InValue;
            continue;
        }
        // A closing bracket here is a nested one, as at depth 1 it has returned above, so depth_
        // cannot fall below 1. The comma in {"a":[1,2]} comes here at depth 2 and ends no member.
        if (c == '{' || c == '[') ++depth_;
        else if (c == '}' || c == ']') --depth_;
        else if (c == '"') in_string_ = true;
        if (capture) {
            if (value_.size() < kMaxIdText) value_ += c;
            else id_overflow_ = true;
        }
    }
}

}  // namespace jsonrpc
