#include <sys/utsname.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "util/json_text.h"

#include "framework/core_plugins.h"

namespace framework {

namespace {

using json = nlohmann::ordered_json;
class OsPlugin : public Plugin {
public:
    std::string name() const override { return "os"; }
    bool handle(App&, const std::string& cmd, const json&, std::shared_ptr<Reply> reply) override {
        struct utsname u {};
        uname(&u);
        if (cmd == "platform" || cmd == "os_type") return reply->ok(util::json_text(json("linux"))), true;
        if (cmd == "family") return reply->ok(util::json_text(json("unix"))), true;
        if (cmd == "arch") return reply->ok(util::json_text(json(std::string(u.machine)))), true;
        if (cmd == "version") return reply->ok(util::json_text(json(std::string(u.release)))), true;
        if (cmd == "exe_extension") return reply->ok(util::json_text(json(""))), true;
        if (cmd == "locale") {
            const char* lang = std::getenv("LANG");
            if (!lang || !*lang || std::string(lang) == "C" || std::string(lang) == "POSIX") return reply->ok("null"), true;
            std::string l(lang);
            l = l.substr(0, l.find('.'));
            for (auto& c : l)
                if (c == '_') c = '-';
            return reply->ok(util::json_text(json(l))), true;
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_os_plugin() { return std::make_unique<OsPlugin>(); }

}  // namespace framework
