// JSON-RPC input: lines cut from any bytes, each parsed with its ids' source texts
// into what nlohmann's own ordered parse makes of it, and what a line dropped for its
// size tells agrees with the parsed message, down to the exact text of a numeric id.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "jsonrpc/dropped_line.h"
#include "jsonrpc/framing.h"
#include "jsonrpc/parse.h"

namespace {

// The scan of a line that parses must find the id the parser found at the top.
void check_scan(std::string_view line) {
    jsonrpc::IdTexts texts;
    auto msg = jsonrpc::parse_message(line, jsonrpc::kMaxNesting, &texts);
    if (!msg) return;
    // The message is what nlohmann's own ordered parse makes of it, where that accepts it.
    if (auto reference = jsonrpc::Json::parse(line, nullptr, false); !reference.is_discarded() && reference != *msg)
        __builtin_trap();
    jsonrpc::DroppedLineScan scan;
    scan.feed(line);
    const auto& told = scan.result();
    if (!msg->is_object()) {
        if (told.id_known || told.has_method) __builtin_trap();
        return;
    }
    if (told.has_method && !msg->contains("method")) __builtin_trap();
    if (!told.id_known) return;
    if (!msg->contains("id")) __builtin_trap();
    // A repeated key keeps its last value in the parse; the scan may stop at the first.
    if (line.find("\"id\"") != line.rfind("\"id\"")) return;
    const auto& id = (*msg)["id"];
    if (id.is_number()) {
        // An answer writes a numeric id back exactly as it came.
        auto t = texts.find(0);
        if ((t != texts.end() ? t->second : id.dump()) != told.id_text) __builtin_trap();
        return;
    }
    auto alone = jsonrpc::parse_message(told.id_text);
    if (!alone || *alone != id) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t limit = 4 + data[0] % 64;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    jsonrpc::LineFramer framer(limit);
    for (std::size_t i = 0; i < text.size(); i += 3)
        framer.feed(
            text.substr(i, 3),
            [&](std::string_view line) {
                if (line.size() > limit) __builtin_trap();
                check_scan(line);
            },
            [](const jsonrpc::DroppedLine& d) {
                if (d.id_text.size() > jsonrpc::DroppedLineScan::kMaxIdText) __builtin_trap();
            });
    check_scan(text);
    return 0;
}
