// A parsed JSON text: every value with its position, repeated members kept, read
// without recursion within set limits. Its values are seen through util/json_value.h.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "util/json_value.h"

namespace util::jdec {

struct ParseLimits {
    // As the usual strict decoder counts: at most `recursion_limit - 1` nested containers.
    std::size_t recursion_limit = 128;
    std::size_t max_bytes = std::size_t{64} << 20;
};

// A parsed JSON text with the position of every value, duplicates of members kept.
// It refers to the text, which must outlive it. It keeps about four bytes per value
// beside the text (more for containers and strings with escapes), so its memory stays
// a small multiple of the input whatever the input's shape.
class Document {
public:
    // Syntax errors read like "expected value at line 1 column 1",
    // "EOF while parsing an object at line 1 column 5", "trailing characters at ...".
    static Result<Document> parse(std::string_view text, const ParseLimits& limits = {});

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    Value root() const;

private:
    explicit Document(std::unique_ptr<detail::DocImpl> impl);
    std::unique_ptr<detail::DocImpl> impl_;
};

}  // namespace util::jdec
