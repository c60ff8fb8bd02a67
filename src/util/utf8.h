// UTF-8 checks for bytes from outside (file names, file contents, the environment):
// paths are bytes on Linux, but what reaches the page is JSON text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace util {

bool is_valid_utf8(std::string_view bytes);

// Checks text that arrives in pieces, a sequence possibly cut between two of them:
// valid exactly when the pieces joined would pass is_valid_utf8.
class Utf8Pieces {
public:
    bool add(std::string_view piece);  // false once the text can no longer be valid
    bool finish() const { return ok_ && held_ == 0; }

private:
    char held_bytes_[4] = {};  // the start of a sequence cut at the end of the last piece
    size_t held_ = 0;
    bool ok_ = true;
};

// Each maximal ill-formed subsequence becomes one U+FFFD; valid text passes unchanged.
std::string utf8_lossy(std::string_view bytes);

// Unicode White_Space.
bool is_white_space(char32_t c);
// Trims Unicode White_Space from both ends; ill-formed bytes count as text.
std::string_view trim_white_space(std::string_view s);
// Trims it from the start only.
std::string_view trim_white_space_start(std::string_view s);

// The first `n` characters (code points) of UTF-8 text, never cutting one in half.
std::string_view utf8_first_chars(std::string_view text, std::size_t n);
// The longest start of UTF-8 text within `max_bytes` that does not end inside a
// character: `max_bytes` moved back to the start of the character it falls in.
std::size_t utf8_cut_at_most(std::string_view text, std::size_t max_bytes);

inline std::string path_text_lossy(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

// One scalar of UTF-8 text: the scalar at `at` and its length in bytes, or, for an
// ill-formed sequence, U+FFFD and the length of its maximal ill-formed part.
struct Scalar {
    char32_t value;
    size_t length;
    bool valid;
};
Scalar decode_scalar(std::string_view bytes, size_t at);

void append_utf8(std::string& out, char32_t scalar);

}  // namespace util
