// A protocol error answer: JSON-RPC code, message and optional data, made by the
// standard constructors the agent's answers use.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ax_acp {

struct RpcError {
    int code = 0;
    std::string message;
    std::optional<nlohmann::ordered_json> data;

    static RpcError invalid_params(std::string data_text) {
        return {-32602, "Invalid params", nlohmann::ordered_json(std::move(data_text))};
    }
    static RpcError internal_error(nlohmann::ordered_json data) { return {-32603, "Internal error", std::move(data)}; }
    static RpcError auth_required(std::string data_text) {
        return {-32000, "Authentication required", nlohmann::ordered_json(std::move(data_text))};
    }
};

}  // namespace ax_acp
