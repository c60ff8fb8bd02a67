// Path functions of the agent's tools on POSIX rules: absolute means a leading "/",
// "/" is the only separator, components compare byte for byte, the canonical form
// comes from realpath. Also the cap on tool output and the line selection of reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ax_acp/error.h"

namespace ax_acp {

bool is_absolute_path(std::string_view p);
// Lexically normalised and absolute (relative paths join the process's current
// directory); never touches the disk beyond reading that directory.
std::filesystem::path absolutize_path(const std::filesystem::path& p);
// realpath, else the canonical parent plus the name (one level only), else absolutize.
std::filesystem::path canonicalize_lenient(const std::filesystem::path& p);
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);
std::vector<std::filesystem::path> root_candidates(const std::filesystem::path& cwd,
                                                   const std::vector<std::filesystem::path>& roots);
Result<std::filesystem::path> resolve_root(const std::filesystem::path& cwd,
                                           const std::vector<std::filesystem::path>& roots,
                                           const std::optional<std::string>& requested);
Result<std::filesystem::path> resolve_tool_path(const std::filesystem::path& cwd,
                                                const std::vector<std::filesystem::path>& roots,
                                                const std::optional<std::string>& requested, std::string_view path);

inline constexpr std::size_t kToolOutputCap = 32768;
std::string truncate_tool_output(std::string text);
// The lines of a text are the pieces between "\n" characters, one "\r" before each
// "\n" removed, no empty piece after a final "\n". Calls `take` for each line after
// the first `skip`, at most `limit` times.
template <class Take>
void for_selected_lines(std::string_view text, std::uint64_t skip, std::optional<std::uint64_t> limit, Take&& take) {
    std::uint64_t index = 0, taken = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        if (limit && taken >= *limit) return;
        std::size_t nl = text.find('\n', start);
        std::string_view line;
        if (nl == std::string_view::npos) {
            line = text.substr(start);
            start = text.size();
        } else {
            line = text.substr(start, nl - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            start = nl + 1;
        }
        if (index++ < skip) continue;
        ++taken;
        take(line);
    }
}
std::vector<std::string> read_file_lines(std::string_view text, std::uint64_t skip, std::optional<std::uint64_t> limit);
// The selected lines joined with "\n" (no final line break).
std::string join_selected_lines(std::string_view text, std::uint64_t skip, std::optional<std::uint64_t> limit);
// How many lines a text has by the rule above.
std::size_t count_lines(std::string_view text);

}  // namespace ax_acp
