// An error with its chain of causes, outermost first. The alternate form, used
// when a failure is logged, joins the chain with ": ".
#pragma once

#include <string>
#include <vector>

namespace ax_mcp {

struct ErrorChain {
    std::vector<std::string> messages;

    ErrorChain() = default;
    explicit ErrorChain(std::string message) : messages{std::move(message)} {}
    ErrorChain(std::string message, std::string cause) : messages{std::move(message), std::move(cause)} {}

    const std::string& outer() const { return messages.front(); }
    std::string alternate() const {
        std::string out;
        for (const auto& m : messages) {
            if (!out.empty()) out += ": ";
            out += m;
        }
        return out;
    }
};

}  // namespace ax_mcp
