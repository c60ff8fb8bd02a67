/*
 * Tells the page about the system it runs on: fixed names for Linux, the machine and kernel
 * release from `uname`, and a locale from LANG.
 */
#include <sys/utsname.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "command/table.h"
#include "framework/core_plugins.h"

namespace framework {

namespace {

class OsPlugin : public Plugin {
public:
    std::string name() const override { return "os"; }
    void add_commands(App&, command::Table& t) override {
        // The handler keeps a function pointer, so each call computes its answer anew.
        auto text = [&](const char* cmd, std::string (*fn)()) {
            t.inline_(command_name(cmd), {}, [fn](command::Services&) { return fn(); });
        };
        text("platform", [] { return std::string("linux"); });
        text("os_type", [] { return std::string("linux"); });
        text("family", [] { return std::string("unix"); });
        text("exe_extension", [] { return std::string(); });
        text("arch", [] {
            // Zeroed first, so a failing `uname` gives an empty string instead of stray bytes.
            struct utsname u {};
            uname(&u);
            return std::string(u.machine);
        });
        text("version", [] {
            struct utsname u {};
            uname(&u);
            // This is the kernel's release, not the distribution's version.
            return std::string(u.release);
        });
        t.inline_(command_name("locale"), {}, [](command::Services&) -> std::optional<std::string> {
            const char* lang = std::getenv("LANG");
            // None of these values names a language, so the answer is empty.
            if (!lang || !*lang || std::string(lang) == "C" || std::string(lang) == "POSIX") return std::nullopt;
            std::string l(lang);
            // Cuts the encoding and then changes the separator: "en_US.UTF-8" becomes "en_US" and
            // then "en-US". Without a dot, `find` gives npos and the whole text is kept.
            l = l.substr(0, l.find('.'));
            for (auto& c : l)
                if (c == '_') c = '-';
            return l;
        });
    }
};

}  // namespace

std::unique_ptr<Plugin> make_os_plugin() { return std::make_unique<OsPlugin>(); }

}  // namespace framework
