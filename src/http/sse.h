// Server-sent events: splits a streamed body into events by the standard's rules
// (lines end in CRLF, LF or CR; "data" lines joined with LF; "event", "id", "retry";
// lines starting with ":" are comments; a blank line dispatches). Feed pieces as
// they arrive; an event cut across pieces is completed by the next ones.
#pragma once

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
    // Parses what has arrived and answers the events it completed.
    std::vector<SseEvent> feed(std::string_view bytes);
    // At the end of the stream: a last event without its blank line is dropped, as
    // the standard says.
    void finish() { pending_.clear(); }

    const std::string& last_event_id() const { return last_id_; }
    // The latest reconnection delay the stream gave, in milliseconds.
    std::optional<long> retry() const { return retry_; }
    // Bytes of a line not yet ended.
    std::size_t pending_size() const { return pending_.size(); }

private:
    void line(std::string_view l, std::vector<SseEvent>& out);

    std::string pending_;
    bool bom_checked_ = false;
    bool after_cr_ = false;
    std::string type_;
    std::string data_;
    bool has_data_ = false;
    std::string last_id_;
    std::optional<long> retry_;
};

}  // namespace http
