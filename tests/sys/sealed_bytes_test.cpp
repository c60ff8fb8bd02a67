/*
 * Copies files and byte strings into sealed memfds and checks that the copy is complete and can no
 * longer change. A helper makes the source, the sealing call hands each piece to a callback as it
 * reads, and the result is compared by callback, recorded size, fstat and reading back. The second
 * test covers the two ways to stop early: the byte limit and a callback that returns false.
 */
#include "sys/sealed_bytes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// A regular file holding `bytes`, read from its start.
sys::UniqueFd file_of(const std::string& bytes) {
    sys::UniqueFd fd(::memfd_create("source", MFD_CLOEXEC));
    EXPECT_TRUE(fd);
    EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::lseek(fd.get(), 0, SEEK_SET);
    // The write left the offset at the end. Without the rewind, a reader starting at the current
    // offset would find no bytes.
    return fd;
}

// Whatever size the file had when it was opened (a file can shrink or grow since), the
// memfd holds exactly its bytes, sealed against any change.
TEST(SealedBytes, HoldExactlyTheFileAndCannotChange) {
    const std::string big(700 * 1024 + 3, 'q');  // several pieces and a short last one
    const struct {
        const char* name;
        std::string bytes;
        std::size_t expected_size;
    } cases[] = {
        {"empty", "", 0},
        {"as expected", big, big.size()},
        {"shrank since", big, big.size() * 2},
        {"grew since", big, 1000},
        {"nothing expected", "small", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = file_of(c.bytes);
        std::string seen;
        // The second argument is the hard limit, here the largest size_t. The third is the size
        // expected beforehand, which may be wrong either way without changing the result.
        auto sealed = sys::seal_rest_of_file(source.get(), std::size_t(-1), c.expected_size, [&](std::string_view piece) {
            seen += piece;
            return true;
        });
        ASSERT_TRUE(sealed) << sealed.error();
        EXPECT_EQ(seen, c.bytes);
        EXPECT_EQ(sealed->size, c.bytes.size());
        struct stat st {};
        ASSERT_EQ(::fstat(sealed->fd.get(), &st), 0);
        EXPECT_EQ(static_cast<std::size_t>(st.st_size), c.bytes.size());
        // The fallback text keeps a failed read apart from an empty file, which an empty fallback
        // would hide in the first case.
        EXPECT_EQ(sys::read_sealed(*sealed).value_or("<unread>"), c.bytes);
        const int seals = ::fcntl(sealed->fd.get(), F_GET_SEALS);
        // Masked before comparing, so further seals would not fail the test. F_SEAL_SEAL matters
        // too, as it fixes the set of seals.
        EXPECT_EQ(seals & (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL),
                  F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
        EXPECT_EQ(::pwrite(sealed->fd.get(), "x", 1, 0), -1);
    }
    auto copy = sys::seal_bytes(big);
    ASSERT_TRUE(copy);
    EXPECT_EQ(sys::read_sealed(*copy).value_or(""), big);
    EXPECT_EQ(::ftruncate(copy->fd.get(), 0), -1);
}

TEST(SealedBytes, StopAtTheLimitOrWhenAPieceIsRefused) {
    const std::string bytes(600 * 1024, 'z');
    auto over = file_of(bytes);
    // The limit is 614399 for a file of 614400 bytes, so one byte too many is enough for EFBIG.
    // The limit itself is allowed, as the next call shows.
    auto limited = sys::seal_rest_of_file(over.get(), bytes.size() - 1, bytes.size(), [](std::string_view) { return true; });
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error(), EFBIG);

    auto exact = file_of(bytes);
    EXPECT_TRUE(sys::seal_rest_of_file(exact.get(), bytes.size(), bytes.size(), [](std::string_view) { return true; }));

    auto refused = file_of(bytes);
    int pieces = 0;
    // The callback accepts the first piece (1 < 2) and refuses the second (2 < 2 is false). A
    // count of exactly 2 shows that no piece is delivered after a refusal.
    auto stopped = sys::seal_rest_of_file(refused.get(), bytes.size(), bytes.size(), [&](std::string_view) { return ++pieces < 2; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), ECANCELED);
    EXPECT_EQ(pieces, 2);
}

}  // namespace
