// Prompt content blocks turned into what the agent works with: linked local text
// files inlined, a plain-text rendering, and the "content" of the model's user message.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ax_acp/agent/connection.h"
#include "ax_acp/agent/profile.h"

namespace ax_acp {

inline constexpr std::size_t kInlineLimit = 262144;

struct LineRange {
    std::uint64_t first = 1;
    std::uint64_t last = 1;
    bool operator==(const LineRange&) const = default;
};

struct FileReference {
    std::string path;
    std::optional<LineRange> lines;
};

std::optional<FileReference> parse_file_uri(std::string_view uri);
bool is_audio_file(std::string_view path, const std::optional<std::string>& mime);
std::string select_lines(std::string_view text, std::uint64_t first, std::uint64_t last);
std::string resource_link_text(const nlohmann::ordered_json& link, const AudioPlaceholders& ph);
std::string prompt_plain_text(const std::vector<nlohmann::ordered_json>& blocks, const AudioPlaceholders& ph);
nlohmann::ordered_json prompt_blocks_to_content(const std::vector<nlohmann::ordered_json>& blocks,
                                                const std::vector<std::string>& saved_audio,
                                                const std::optional<std::string>& replacement,
                                                const AudioPlaceholders& ph);
nlohmann::ordered_json text_content_part(std::string text);

// The local read of a linked file: regular files only, valid UTF-8, and never more
// than the inline limit of selected text (answers `too_large` instead).
struct LocalRead {
    std::string text;
    bool too_large = false;
};
Result<LocalRead> read_linked_file(const std::string& path, std::optional<LineRange> lines);

// `client_capabilities`: the capabilities the client sent with initialize (or null).
asio::awaitable<std::vector<nlohmann::ordered_json>> inline_resource_links(
    std::vector<nlohmann::ordered_json> blocks, nlohmann::ordered_json client_capabilities,
    std::shared_ptr<ClientConnection> connection, std::string session_id);

}  // namespace ax_acp
