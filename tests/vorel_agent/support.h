// Shared pieces of the provider tests: the ax_acp fixtures and a stand-in for the
// workspace tools that records what reaches it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ax_acp/support.h"
#include "ax_acp/tools/tool_set.h"
#include "support/run_async.h"

namespace provtest {

using axtest::EnvGuard;
using axtest::LogCapture;
using axtest::read_file;
using axtest::TempDir;
using axtest::write_file;

inline std::filesystem::path source_dir() {
    const char* s = std::getenv("VOREL_SOURCE_DIR");
    return s ? std::filesystem::path(s) : std::filesystem::path(".");
}

// Five tools in the workspace order; calls are recorded and answered with their name.
class RecordingTools final : public ax_acp::ToolSet {
public:
    std::vector<nlohmann::ordered_json> definitions() const override {
        std::vector<nlohmann::ordered_json> out;
        for (const char* n : {"read_file", "write_file", "edit_file", "list_directory", "run_command"}) {
            out.push_back(ax_acp::build_tool_definition(n, "d", nlohmann::ordered_json::object()));
        }
        return out;
    }
    bool handles(std::string_view) const override { return true; }
    ax_acp::ToolCallDescription describe(std::string_view name, const nlohmann::ordered_json&,
                                         const ax_acp::SessionRoots&) const override {
        return {"described " + std::string(name), "read", {}};
    }
    asio::awaitable<ax_acp::Result<ax_acp::ToolOutput>> call(const ax_acp::TurnContext&, std::string, std::string name,
                                                             nlohmann::ordered_json args) const override {
        {
            std::lock_guard lock(mu);
            calls.push_back(name + " " + args.dump());
        }
        co_return ax_acp::ToolOutput::from_text("ran " + name, false);
    }
    mutable std::mutex mu;
    mutable std::vector<std::string> calls;
};

}  // namespace provtest
