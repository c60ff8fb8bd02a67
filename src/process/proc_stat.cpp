#include "process/proc_stat.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>

#include "sys/unique_fd.h"

namespace process {
namespace {

template <class T>
bool number(std::string_view text, T& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
    // Whatever the name holds, the fields begin after its last parenthesis: the state
    // is the 3rd field of the line and the start time the 22nd.
    const auto close = text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(close + 1);
    std::array<std::string_view, 20> fields;
    std::size_t n = 0;
    while (n < fields.size()) {
        const auto begin = rest.find_first_not_of(" \n");
        if (begin == std::string_view::npos) break;
        rest.remove_prefix(begin);
        const auto end = std::min(rest.find_first_of(" \n"), rest.size());
        fields[n++] = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    ProcStat s;
    if (n < fields.size() || fields[0].size() != 1) return std::nullopt;
    s.state = fields[0][0];
    if (!number(fields[1], s.ppid) || !number(fields[2], s.pgrp) || !number(fields[3], s.session) ||
        !number(fields[19], s.start_time))
        return std::nullopt;
    return s;
}

std::optional<ProcStat> read_proc_stat(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    sys::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    // A name is at most 64 bytes, so the fields up to the start time fit in this.
    char buf[1024];
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    return parse_proc_stat(std::string_view(buf, static_cast<std::size_t>(n)));
}

}  // namespace process
