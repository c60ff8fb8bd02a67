/*
 * Splits an oversized text chunk into several payloads that differ only in their text, and passes
 * other payloads through as a single element. chunk_text decides whether a payload may be split,
 * and update_pieces then cuts its text from front to back, so the output order is the text order.
 */
#include "agent_host/update_pieces.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "util/utf8.h"

namespace agent_host {

namespace {

// The text of a chunk update that may be cut, or null.
const std::string* chunk_text(const nlohmann::ordered_json& payload) {
    auto update = payload.find("update");
    if (update == payload.end() || !update->is_object()) return nullptr;
    auto kind = update->find("sessionUpdate");
    if (kind == update->end() || !kind->is_string()) return nullptr;
    const auto& k = kind->get_ref<const std::string&>();
    if (k != "agent_message_chunk" && k != "agent_thought_chunk" && k != "user_message_chunk") return nullptr;
    auto content = update->find("content");
    if (content == update->end() || !content->is_object()) return nullptr;
    auto type = content->find("type");
    auto text = content->find("text");
    if (type == content->end() || *type != "text" || text == content->end() || !text->is_string()) return nullptr;
    // Points into the payload, so it must not be used once the payload or its text has been moved.
    return &text->get_ref<const std::string&>();
}

}  // namespace

std::vector<nlohmann::ordered_json> update_pieces(nlohmann::ordered_json payload, std::size_t max_bytes) {
    std::vector<nlohmann::ordered_json> out;
    const std::string* text = chunk_text(payload);
    // A UTF-8 character can take four bytes, so a smaller limit might not fit even one; the
    // payload then goes out whole.
    if (!text || text->size() <= max_bytes || max_bytes < 4) {
        out.push_back(std::move(payload));
        return out;
    }
    // Moved out first, so the copies made in the loop do not each carry the full text. Ten ASCII
    // letters with a limit of 4 give pieces of 4, 4 and 2.
    std::string whole = std::move(payload["update"]["content"]["text"].get_ref<std::string&>());
    std::string_view rest = whole;
    while (!rest.empty()) {
        std::size_t cut = util::utf8_cut_at_most(rest, max_bytes);
        // A cut of zero would leave `rest` as it was and the loop would never end.
        if (cut == 0) cut = std::min(max_bytes, rest.size());  // not UTF-8 there: the bytes as they come
        auto piece = payload;
        piece["update"]["content"]["text"] = std::string(rest.substr(0, cut));
        out.push_back(std::move(piece));
        rest.remove_prefix(cut);
    }
    return out;
}

}  // namespace agent_host
