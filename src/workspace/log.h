// The small logging facade of the workspace and editor code: a level, a target (the
// module path, e.g. "vorel_lib::workspace") and a finished message.
#pragma once

#include <string_view>

#include <fmt/format.h>

namespace workspace::log {

enum class Level { Error, Warn, Info, Debug };

bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);

// Formats only when the level is enabled, so debug records cost nothing otherwise.
template <class... Args>
void record(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (!enabled(level)) return;
    write(level, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace workspace::log
