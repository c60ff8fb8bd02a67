#include "log/log.h"

#include <ctime>
#include <memory>
#include <mutex>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace vlog {

namespace {

struct Sinks {
    std::mutex mu;
    std::shared_ptr<spdlog::sinks::stdout_sink_mt> out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> file;
    std::filesystem::path file_path;
    Observer observer;

    Sinks() { out->set_pattern("%v"); }
};

Sinks& sinks() {
    // Never destroyed: worker threads outlive the static destructors at exit and may
    // still write a record then (the runtime is never destroyed for the same reason).
    // Every record is flushed as it is written, so nothing waits for a destructor.
    static Sinks* s = new Sinks();
    return *s;
}

}  // namespace

const char* level_name(Level level) {
    switch (level) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warn: return "WARN";
        case Level::Error: return "ERROR";
    }
    return "INFO";
}

std::string escape_controls(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto u = static_cast<unsigned char>(text[i]);
        // C1 controls (U+0080..U+009F) are two bytes in UTF-8: 0xC2 0x80..0x9F.
        const bool c1 = u == 0xc2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80;
        if (u >= 0x20 && u != 0x7f && !c1) {
            out += text[i];
            continue;
        }
        switch (u) {
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        const unsigned code = c1 ? static_cast<unsigned char>(text[++i]) : u;
        out += "\\u{";
        if (code >= 0x10) out += kHex[code >> 4];
        out += kHex[code & 0xf];
        out += '}';
    }
    return out;
}

std::string format_line(Level level, std::string_view target, std::string_view message, std::int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, escape_controls(target), level_name(level),
                       escape_controls(message));
}

void init_file(const std::filesystem::path& log_dir, std::string_view file_name) {
    auto& s = sinks();
    std::lock_guard lock(s.mu);
    try {
        std::filesystem::create_directories(log_dir);
        auto path = log_dir / std::string(file_name);
        // max_files = 0: on rotation the file is started afresh, so one file remains.
        s.file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path.string(), kMaxLogFileBytes, 0);
        s.file->set_pattern("%v");
        s.file_path = path;
    } catch (const std::exception& e) {
        s.file.reset();
        std::fprintf(stderr, "log file unavailable: %s\n", e.what());
    }
}

std::filesystem::path current_file() {
    auto& s = sinks();
    std::lock_guard lock(s.mu);
    return s.file_path;
}

void set_observer(Observer observer) {
    auto& s = sinks();
    std::lock_guard lock(s.mu);
    s.observer = std::move(observer);
}

bool enabled(Level) { return true; }  // every level down to trace is recorded

namespace {

// Where a message longer than a record is cut: at most kMaxRecordBytes, on a
// character boundary (`at(i)` reads byte i; byte kMaxRecordBytes must exist).
template <class ByteAt>
std::size_t record_cut(ByteAt at) {
    std::size_t cut = kMaxRecordBytes;
    while (cut > 0 && (static_cast<unsigned char>(at(cut)) & 0xc0) == 0x80) --cut;
    return cut;
}

void emit(Level level, std::string_view target, std::string_view message) {
    auto line = format_line(level, target, message, static_cast<std::int64_t>(std::time(nullptr)));
    spdlog::details::log_msg msg(spdlog::source_loc{}, spdlog::string_view_t{}, spdlog::level::info,
                                 spdlog::string_view_t(line.data(), line.size()));
    auto& s = sinks();
    std::lock_guard lock(s.mu);
    if (s.observer) s.observer(level, target, message);
    s.out->log(msg);
    if (s.file) {
        try {
            s.file->log(msg);
            s.file->flush();
        } catch (const std::exception&) {
            // A full disk must not take the application down with it.
        }
    }
}

}  // namespace

void write(Level level, std::string_view target, std::string_view message) {
    // One record never floods the log: a huge message (a whole folder listing, say)
    // keeps its head and says how much was left out.
    if (message.size() <= kMaxRecordBytes) return emit(level, target, message);
    const std::size_t cut = record_cut([&](std::size_t i) { return message[i]; });
    emit(level, target, fmt::format("{}… ({} more bytes)", message.substr(0, cut), message.size() - cut));
}

void write_joined(Level level, std::string_view target, std::string_view head, std::string_view body) {
    const std::size_t total = head.size() + body.size();
    auto at = [&](std::size_t i) { return i < head.size() ? head[i] : body[i - head.size()]; };
    const std::size_t keep = total <= kMaxRecordBytes ? total : record_cut(at);
    std::string message;
    message.reserve(keep + 32);
    message.append(head.substr(0, keep));
    if (keep > head.size()) message.append(body.substr(0, keep - head.size()));
    if (keep == total) return emit(level, target, message);
    emit(level, target, fmt::format("{}… ({} more bytes)", message, total - keep));
}

}  // namespace vlog
