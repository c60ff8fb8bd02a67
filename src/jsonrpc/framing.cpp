/*
 * Cuts incoming bytes at newlines and hands lines out through callbacks. Between calls an
 * unfinished line waits in partial_ or, once over the limit, only as the state of scan_ while
 * dropping_ is set. on_too_long runs when the newline of such a line arrives, not when the limit
 * is passed.
 */
#include "jsonrpc/framing.h"

namespace jsonrpc {

void LineFramer::feed(std::string_view bytes, const std::function<void(std::string_view)>& on_line,
                      const std::function<void(const DroppedLine&)>& on_too_long) {
    auto emit = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") != std::string_view::npos) on_line(line);
    };
    auto dropped = [&] {
        dropping_ = false;
        // result() refers into scan_, so a fresh scan replaces it only after the callback.
        on_too_long(scan_.result());
        scan_ = DroppedLineScan();
    };
    while (!bytes.empty()) {
        auto nl = bytes.find('\n');
        std::string_view piece = bytes.substr(0, nl);
        if (dropping_) {
            scan_.feed(piece);
            if (nl == std::string_view::npos) return;
            dropped();
        } else if (partial_.size() + piece.size() > max_line_) {
            // The held bytes are scanned first to keep line order. With a limit of 10, 8 held and
            // 5 new bytes make 13 and land here; exactly 10 would not.
            scan_.feed(partial_);
            scan_.feed(piece);
            partial_.clear();
            partial_.shrink_to_fit();
            dropping_ = true;
            if (nl == std::string_view::npos) return;
            dropped();
        } else if (nl == std::string_view::npos) {
            partial_.append(piece);
            return;
        } else if (partial_.empty()) {
            emit(piece);
        } else {
            partial_.append(piece);
            emit(partial_);
            partial_.clear();
            // Room for an ordinary line is kept; the room a large one needed is not.
            if (partial_.capacity() > kKeptRoom) partial_.shrink_to_fit();
        }
        // Here nl is a real position, as the branches without a newline have returned.
        bytes.remove_prefix(nl + 1);
    }
}

}  // namespace jsonrpc
