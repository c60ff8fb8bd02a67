// The one logging facade: records carry a target (a module path such as
// "vorel_lib::setup") and a level, and go to standard output and the log file as
// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" in UTC.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace vlog {

enum class Level { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

// Starts the file target in `log_dir` (created if needed). Before this call, or if
// the file cannot be opened, records go to standard output only.
void init_file(const std::filesystem::path& log_dir, std::string_view file_name);
// Records beyond this size start a fresh file; only one file is kept.
inline constexpr std::size_t kMaxLogFileBytes = 40'000;
// Longer messages are cut to this many bytes (on a character boundary).
inline constexpr std::size_t kMaxRecordBytes = 8'192;

bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);
// The record `head` + `body` (as write would give it), copying only the part a
// record keeps: logging a listing of megabytes costs no more than its first 8 KiB.
void write_joined(Level level, std::string_view target, std::string_view head, std::string_view body);
// Control characters (C0, DEL, C1) as escapes: "\n", "\r", "\t", else "\u{1b}". Applied
// to the target and the message of every record, so one call writes exactly one line
// whatever text came from outside.
std::string escape_controls(std::string_view text);
// The formatted line without its end-of-line; exposed for tests.
std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::int64_t unix_seconds);
std::filesystem::path current_file();

// Receives every record while set (tests observe records through it); empty to clear.
using Observer = std::function<void(Level, std::string_view target, std::string_view message)>;
void set_observer(Observer observer);
const char* level_name(Level level);

template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(Level::Trace)) write(Level::Trace, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(Level::Debug)) write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace vlog
