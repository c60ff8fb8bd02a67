// What a Git server says on its progress channel ("remote:" lines: a hook's reason for
// refusing a push, say), kept as a short text fit to show: lines in arrival order, a
// carriage return starting its line over as on a terminal, control characters
// removed, ill-formed UTF-8 replaced, and no more than a few kilobytes however much
// the server writes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace git {

class RemoteLines {
public:
    static constexpr std::size_t kMaxBytes = 2'048;  // of the kept lines' text
    static constexpr std::size_t kMaxLines = 20;

    void add(std::string_view piece);
    // Each kept line as "remote: <line>", joined with line feeds; a last "remote: …"
    // when something was left out. Empty when the server said nothing.
    std::string text() const;

private:
    void end_line();
    bool full() const { return lines_.size() >= kMaxLines || bytes_ >= kMaxBytes; }

    std::vector<std::string> lines_;
    std::size_t bytes_ = 0;
    std::string current_;  // raw bytes of the line not yet ended, bounded
    bool after_cr_ = false;
    bool cut_ = false;
};

}  // namespace git
