#include <nlohmann/json.hpp>

#include "framework/core_plugins.h"
#include "log/log.h"

namespace framework {

namespace {

using json = nlohmann::ordered_json;

class LogPlugin : public Plugin {
public:
    std::string name() const override { return "log"; }
    bool handle(App&, const std::string& cmd, const json& args, std::shared_ptr<Reply> reply) override {
        if (cmd != "log") return false;
        int level = args.value("level", 3);
        if (level < 1 || level > 5) level = 3;
        auto message = args.at("message").get<std::string>();
        std::string target = "webview";
        if (auto loc = args.find("location"); loc != args.end() && loc->is_string() && !loc->get<std::string>().empty())
            target += ":" + loc->get<std::string>();
        vlog::write(static_cast<vlog::Level>(level), target, message);
        reply->ok("null");
        return true;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_log_plugin() { return std::make_unique<LogPlugin>(); }

}  // namespace framework
