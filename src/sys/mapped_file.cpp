/*
 * Maps a whole regular file for reading and hands the mapping to a move-only owner that unmaps it
 * once. A null data_ means there is nothing to unmap.
 */
#include "sys/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>

#include "sys/unique_fd.h"

namespace sys {

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
    // Without this test a self-move would unmap the bytes it is about to keep.
    if (this != &o) {
        if (data_) ::munmap(data_, size_);
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        stat_ = o.stat_;
    }
    return *this;
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(data_, size_);
}

util::Expected<MappedFile, int> MappedFile::open(const std::filesystem::path& path) {
    // c_str() would end at an embedded zero and open a different file.
    if (path.native().find('\0') != std::string::npos) return util::unexpected(EINVAL);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return util::unexpected(errno);
    MappedFile f;
    if (::fstat(fd.get(), &f.stat_) != 0) return util::unexpected(errno);
    if (!S_ISREG(f.stat_.st_mode)) return util::unexpected(S_ISDIR(f.stat_.st_mode) ? EISDIR : EINVAL);
    // mmap refuses a length of zero.
    if (f.stat_.st_size == 0) return f;
    const auto size = static_cast<std::size_t>(f.stat_.st_size);
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (p == MAP_FAILED) return util::unexpected(errno);
    f.data_ = p;
    f.size_ = size;
    // The mapping stays valid after fd closes here.
    return f;
}

}  // namespace sys
