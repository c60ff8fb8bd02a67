// What can be told of a line dropped for its size: its top-level members are
// followed as the bytes stream past, without keeping them, so the connection
// learns whether it was a request of the peer or an answer, and to which id.
// The scan ends as soon as both are known, and the rest is skipped unread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace jsonrpc {

struct DroppedLine {
    // The line began as a JSON object and its top-level "id" member was read whole.
    bool id_known = false;
    // The source text of that id (at most kMaxIdText bytes).
    std::string id_text;
    // A top-level "method" member: a request or notification of the peer.
    bool has_method = false;
};

class DroppedLineScan {
public:
    static constexpr std::size_t kMaxIdText = 256;

    void feed(std::string_view bytes);
    bool done() const { return phase_ == Phase::Done; }
    const DroppedLine& result() const { return line_; }

private:
    enum class Phase { Start, ExpectKey, InKey, ExpectColon, InValue, Done };
    void end_member();
    void settle();
    void finish() { phase_ = Phase::Done; }

    Phase phase_ = Phase::Start;
    bool opening_ = true;    // no byte but of a byte-order mark seen yet
    std::size_t mark_ = 0;   // bytes of the mark seen
    std::size_t depth_ = 0;
    bool in_string_ = false;
    bool escape_ = false;
    std::string key_;
    bool key_overflow_ = false;
    bool id_overflow_ = false;
    bool has_answer_ = false;
    std::string value_;
    DroppedLine line_;
};

}  // namespace jsonrpc
