// A regular file mapped read-only and whole, for readers of large files written by
// replacing them (never rewritten in place, or a reader could fault on a cut mapping).
// Anything but a regular file is refused (EISDIR for a folder, EINVAL otherwise).
// Errors are errno values.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <utility>

#include "util/expected.h"

namespace sys {

class MappedFile {
public:
    MappedFile() = default;
    MappedFile(MappedFile&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), stat_(o.stat_) {}
    MappedFile& operator=(MappedFile&& o) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    // The file at `path`, links followed; an empty file maps to no bytes.
    static util::Expected<MappedFile, int> open(const std::filesystem::path& path);

    std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }
    // What fstat said of the file when it was mapped.
    const struct stat& status() const { return stat_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
    struct stat stat_ {};
};

}  // namespace sys
