// Server-sent events: splits a streamed body into events by the standard's rules
// (lines end in CRLF, LF or CR; "data" lines joined with LF; "event", "id", "retry";
// lines starting with ":" are comments; a blank line dispatches). Feed pieces as
// they arrive; an event cut across pieces is completed by the next ones. Each byte
// is looked at once, however the stream is cut. A line, or an event's data, longer
// than the parser's limit stops it: `over_limit` says so and nothing more is parsed.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct SseEvent {
    std::string type = "message";
    std::string data;
    std::string last_event_id;  // the stream's last event id when this one was dispatched
    std::optional<long> retry;  // the latest "retry" value, if any was given
};

class SseParser {
public:
    explicit SseParser(std::size_t max_size = std::numeric_limits<std::size_t>::max()) : max_(max_size) {}

    // Parses what has arrived and answers the events it completed.
    std::vector<SseEvent> feed(std::string_view bytes);
    // At the end of the stream: a last event without its blank line is dropped, as
    // the standard says.
    void finish();

    const std::string& last_event_id() const { return last_id_; }
    // The latest reconnection delay the stream gave, in milliseconds.
    std::optional<long> retry() const { return retry_; }
    // Bytes of a line not yet ended.
    std::size_t pending_size() const { return line_.size(); }
    // A line or an event went past the limit; the parser has stopped.
    bool over_limit() const { return over_; }
    std::size_t limit() const { return max_; }

private:
    void scan(std::string_view bytes, std::vector<SseEvent>& out);
    void line(std::string_view l, std::vector<SseEvent>& out);
    void stop();

    std::size_t max_;
    bool over_ = false;
    std::string line_;  // the unfinished line
    std::string bom_;   // the stream's first bytes while they may still be a byte-order mark
    bool bom_checked_ = false;
    bool after_cr_ = false;
    std::string type_;
    std::string data_;
    bool has_data_ = false;
    std::string last_id_;
    std::optional<long> retry_;
};

}  // namespace http
