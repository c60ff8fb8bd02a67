/*
 * Passes the page's log lines on to the application's log, under a target that begins with
 * "webview".
 */
#include <nlohmann/json.hpp>

#include "command/table.h"
#include "framework/core_plugins.h"
#include "log/log.h"

namespace framework {

namespace {

struct LogArgs {
    std::optional<std::int32_t> level;
    std::string message;
    std::optional<std::string> location;
};

class LogPlugin : public Plugin {
public:
    std::string name() const override { return "log"; }
    void add_commands(App&, command::Table& t) override {
        using command::arg;
        t.inline_(command_name("log"), {},
                  {arg("level", &LogArgs::level), arg("message", &LogArgs::message), arg("location", &LogArgs::location)},
                  [](command::Services&, LogArgs a) {
                      // The range is settled before the cast, so just 1 to 5 can reach
                      // `vlog::Level`. A missing level, 0 and 9 are each logged as 3.
                      int level = a.level.value_or(3);
                      if (level < 1 || level > 5) level = 3;
                      std::string target = "webview";
                      // The location "main.js" gives the target "webview:main.js"; a missing or
                      // empty one adds no colon.
                      if (a.location && !a.location->empty()) target += ":" + *a.location;
                      vlog::write(static_cast<vlog::Level>(level), target, a.message);
                      return nullptr;
                  });
    }
};

}  // namespace

std::unique_ptr<Plugin> make_log_plugin() { return std::make_unique<LogPlugin>(); }

}  // namespace framework
