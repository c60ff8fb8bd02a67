/*
 * Builds two fragments of prompt text: the list of tool names and the list of paths.
 */
#include "vorel_agent/common/prompt_parts.h"

namespace vorel_agent {

std::string file_tool_list(bool commands_allowed) {
    return commands_allowed ? "read_file, write_file, edit_file, list_directory and run_command"
                            : "read_file, write_file, edit_file and list_directory";
}

std::string join_paths(const std::vector<std::filesystem::path>& paths) {
    std::string out;
    for (const auto& p : paths) {
        // The separator goes before each later entry, so none trails and an empty list gives "".
        if (!out.empty()) out += ", ";
        out += p.string();
    }
    return out;
}

}  // namespace vorel_agent
