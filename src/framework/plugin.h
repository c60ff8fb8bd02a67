// A framework plugin: answers "plugin:<name>|<command>" calls that passed the grants.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "framework/ipc.h"

namespace framework {

class App;

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    // Answers the call (now or later) and returns true when the command is known;
    // false leaves the call to the framework's "not supported" answer.
    virtual bool handle(App& app, const std::string& command, const nlohmann::ordered_json& args,
                        std::shared_ptr<Reply> reply) = 0;
};

// A plugin that is registered by name and implements no command on this platform.
class NamedPlugin : public Plugin {
public:
    explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    bool handle(App&, const std::string&, const nlohmann::ordered_json&, std::shared_ptr<Reply>) override { return false; }

private:
    std::string name_;
};

}  // namespace framework
