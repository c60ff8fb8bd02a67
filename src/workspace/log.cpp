/*
 * Passes the facade's calls on to vlog, translating the level each time, so the facade's header
 * needs no vlog types.
 */
#include "workspace/log.h"

#include "log/log.h"

namespace workspace::log {

namespace {
vlog::Level to_vlog(Level level) {
    switch (level) {
        case Level::Error: return vlog::Level::Error;
        case Level::Warn: return vlog::Level::Warn;
        case Level::Info: return vlog::Level::Info;
        case Level::Debug: return vlog::Level::Debug;
    }
    // Reached only by a value outside the enumerators.
    return vlog::Level::Info;
}
}  // namespace

bool enabled(Level level) { return vlog::enabled(to_vlog(level)); }

void write(Level level, std::string_view target, std::string_view message) { vlog::write(to_vlog(level), target, message); }

}  // namespace workspace::log
