// How far this process's resident memory peaked above where it stood while `work` ran,
// in bytes: the peak mark is reset first, so earlier work does not count.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace test {

template <class F>
long peak_memory_growth(F&& work) {
    std::ofstream("/proc/self/clear_refs") << "5";
    auto kib = [](std::string_view key) {
        std::ifstream in("/proc/self/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
        return 0L;
    };
    const long before = kib("VmRSS:");
    work();
    return (kib("VmHWM:") - before) << 10;
}

}  // namespace test
