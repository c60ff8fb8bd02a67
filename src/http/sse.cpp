#include "http/sse.h"

namespace http {

std::vector<SseEvent> SseParser::feed(std::string_view bytes) {
    std::vector<SseEvent> out;
    if (!bom_checked_) {
        pending_.append(bytes);
        if (pending_.size() < 3 && std::string_view("\xEF\xBB\xBF").starts_with(pending_)) return out;
        bom_checked_ = true;
        if (pending_.starts_with("\xEF\xBB\xBF")) pending_.erase(0, 3);
        bytes = {};
    }
    std::string buf = std::move(pending_);
    buf.append(bytes);
    pending_.clear();
    std::size_t start = 0;
    for (std::size_t i = 0; i < buf.size(); ++i) {
        char c = buf[i];
        if (c == '\n' && after_cr_ && i == start) {
            // The LF of a CRLF whose CR ended the previous piece.
            after_cr_ = false;
            start = i + 1;
            continue;
        }
        after_cr_ = false;
        if (c == '\r' || c == '\n') {
            line(std::string_view(buf).substr(start, i - start), out);
            if (c == '\r') {
                if (i + 1 < buf.size()) {
                    if (buf[i + 1] == '\n') ++i;
                } else {
                    after_cr_ = true;
                }
            }
            start = i + 1;
        }
    }
    pending_ = buf.substr(start);
    return out;
}

void SseParser::line(std::string_view l, std::vector<SseEvent>& out) {
    if (l.empty()) {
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
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    if (field == "event") {
        type_ = value;
    } else if (field == "data") {
        if (has_data_) data_ += '\n';
        data_ += value;
        has_data_ = true;
    } else if (field == "id") {
        if (value.find('\0') == std::string_view::npos) last_id_ = value;
    } else if (field == "retry") {
        if (!value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos && value.size() < 18)
            retry_ = std::stol(std::string(value));
    }
}

}  // namespace http
