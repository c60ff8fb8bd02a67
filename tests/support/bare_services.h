// Command services without a window, for running a command table in a test: no states
// but the ones the test adds, the "window's thread" is whoever posts to it.
#pragma once

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <typeindex>

#include <nlohmann/json.hpp>

#include "command/dispatch.h"
#include "command/services.h"
#include "command/table.h"

namespace command_test {

class BareServices : public command::Services {
public:
    std::map<std::type_index, std::shared_ptr<void>> states;
    std::shared_ptr<void> find_state(std::type_index t) const override {
        auto it = states.find(t);
        return it == states.end() ? nullptr : it->second;
    }
    util::Expected<std::filesystem::path, std::string> app_data_dir() const override {
        return util::unexpected(std::string("no data folder here"));
    }
    util::Expected<std::shared_ptr<command::KeyValueStore>, std::string> open_store(const std::filesystem::path&) override {
        return util::unexpected(std::string("no stores here"));
    }
    void emit(const std::string&, std::string) override {}
    void post_main(std::function<void()> fn) override { fn(); }
    void choose_folder(std::string, std::function<void(std::optional<std::filesystem::path>)> done) override {
        done(std::nullopt);
    }
};

// Dispatches `name` from the calling thread and waits (bounded) for its answer envelope.
inline std::string call(const command::Table& t, command::Services& s, const std::string& name,
                        nlohmann::ordered_json args) {
    auto done = std::make_shared<std::promise<std::string>>();
    auto answer = done->get_future();
    auto reply = std::make_shared<command::Reply>([done](std::string env) { done->set_value(std::move(env)); });
    command::dispatch(*t.find(name), s, std::make_shared<const nlohmann::ordered_json>(std::move(args)), false, reply);
    reply.reset();
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "<no answer>";
    return answer.get();
}

}  // namespace command_test
