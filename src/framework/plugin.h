// A framework plugin: declares its page commands ("plugin:<name>|<command>") in the
// framework's command table; the grant table decides which of them the page may call.
#pragma once

#include <string>
#include <string_view>

namespace command { class Table; }

namespace framework {

class App;

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    // Adds the commands this platform implements; a granted command without an entry
    // answers that it is not supported here.
    virtual void add_commands(App& app, command::Table& t) {
        (void)app;
        (void)t;
    }

protected:
    std::string command_name(std::string_view command) const { return "plugin:" + name() + "|" + std::string(command); }
};

// A plugin that is registered by name and implements no command on this platform.
class NamedPlugin : public Plugin {
public:
    explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }

private:
    std::string name_;
};

}  // namespace framework
