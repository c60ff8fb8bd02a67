/*
 * Copies bytes into an anonymous memory file and then seals it, so whoever receives the descriptor
 * can rely on fixed content and size. Both builders create the memfd, fill it and seal it last,
 * since no write or resize is possible afterwards. read_sealed copies the content back into a
 * string.
 */
#include "sys/sealed_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace sys {

namespace {

// The first three fix size and content; F_SEAL_SEAL stops further seals from being added.
constexpr unsigned kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
// Pieces small enough to stay in the processor's cache between the read and the write.
constexpr std::size_t kPiece = 256 * 1024;

util::Expected<UniqueFd, int> new_memfd() {
    // Without MFD_ALLOW_SEALING the later F_ADD_SEALS would fail.
    UniqueFd fd(::memfd_create("vorel-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) return util::unexpected(errno);
    return fd;
}

// Returns 0 or the errno, continuing after short writes and interrupted calls.
int write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

util::Expected<SealedBytes, int> sealed(UniqueFd fd, std::size_t size) {
    if (::fcntl(fd.get(), F_ADD_SEALS, kSeals) != 0) return util::unexpected(errno);
    return SealedBytes{std::move(fd), size};
}

}  // namespace

util::Expected<SealedBytes, int> seal_bytes(std::string_view bytes) {
    auto fd = new_memfd();
    if (!fd) return util::unexpected(fd.error());
    if (int err = write_all(fd->get(), bytes.data(), bytes.size())) return util::unexpected(err);
    return sealed(std::move(*fd), bytes.size());
}

util::Expected<SealedBytes, int> seal_rest_of_file(int fd, std::size_t limit, std::size_t expected_size,
                                                   const std::function<bool(std::string_view)>& check) {
    auto out = new_memfd();
    if (!out) return util::unexpected(out.error());
    // Allocating the pages at once is cheaper than one by one as they are written; a
    // memfd that cannot is filled the ordinary way.
    const std::size_t reserved = std::min(expected_size, limit);
    // fallocate also sets the file's size, so a short read must be cut back at the end: 100 bytes
    // reserved and 60 read would otherwise leave 40 zero bytes sealed in. A longer file simply
    // grows the memfd as it is written.
    if (reserved > 0 && ::fallocate(out->get(), 0, 0, static_cast<off_t>(reserved)) != 0 && errno != EOPNOTSUPP)
        return util::unexpected(errno);
    auto piece = std::make_unique_for_overwrite<char[]>(kPiece);
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, piece.get(), kPiece);
        if (n < 0) {
            if (errno == EINTR) continue;
            return util::unexpected(errno);
        }
        if (n == 0) break;
        const auto size = static_cast<std::size_t>(n);
        // total stays at or below limit, so the subtraction cannot wrap.
        if (size > limit - total) return util::unexpected(EFBIG);
        // check sees each piece before it is stored, but pieces end wherever a read ends, so a
        // sequence it looks for may be split across two calls.
        if (!check(std::string_view(piece.get(), size))) return util::unexpected(ECANCELED);
        if (int err = write_all(out->get(), piece.get(), size)) return util::unexpected(err);
        total += size;
    }
    // The file may have shrunk since it was opened.
    if (total < reserved && ::ftruncate(out->get(), static_cast<off_t>(total)) != 0) return util::unexpected(errno);
    return sealed(std::move(*out), total);
}

util::Expected<std::string, int> read_sealed(const SealedBytes& sealed) {
    std::string text(sealed.size, '\0');
    std::size_t done = 0;
    while (done < sealed.size) {
        // pread takes an explicit offset, so it neither depends on nor moves the descriptor's own
        // position, which writing left at the end.
        const ssize_t n = ::pread(sealed.fd.get(), text.data() + done, sealed.size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return util::unexpected(errno);
        if (n == 0) return util::unexpected(EIO);  // a sealed memfd never shrinks
        done += static_cast<std::size_t>(n);
    }
    return text;
}

}  // namespace sys
