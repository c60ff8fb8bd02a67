// Bytes in a sealed memfd: they can no longer change, so another process can be handed
// the descriptor and map them. Errors are errno values.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "sys/unique_fd.h"
#include "util/expected.h"

namespace sys {

struct SealedBytes {
    UniqueFd fd;
    std::size_t size = 0;
};

// A sealed copy of `bytes`.
util::Expected<SealedBytes, int> seal_bytes(std::string_view bytes);

// The rest of the open file `fd`, copied piece by piece into a sealed memfd without a
// buffer of its whole size; each piece is shown to `check` first, and a false answer
// ends the copy (ECANCELED). More than `limit` bytes is EFBIG. `expected_size` (the
// file's size when it was opened) lets the memory be set aside in one step.
util::Expected<SealedBytes, int> seal_rest_of_file(int fd, std::size_t limit, std::size_t expected_size,
                                                   const std::function<bool(std::string_view piece)>& check);

// The sealed bytes back as a string.
util::Expected<std::string, int> read_sealed(const SealedBytes& sealed);

}  // namespace sys
