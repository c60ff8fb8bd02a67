// The embedded front end: brotli streams keyed by URL path, sorted for binary search,
// plus the sorted CSP hashes of every script. Decompression happens per request.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

struct AssetEntry {
    const char* path;       // "/index.html", "/assets/index-1a2b3c4d.js", ...
    std::uint32_t offset;   // into the blob
    std::uint32_t length;   // compressed bytes
    std::uint32_t plain_length;
};

struct AssetTable {
    std::span<const AssetEntry> entries;  // sorted by path, byte order
    const unsigned char* blob = nullptr;
    std::span<const char* const> script_hashes;  // "'sha256-...'", sorted

    const AssetEntry* find_entry(std::string_view path) const;
    // The decompressed bytes of `path`, or nothing when there is no such key.
    // A stream that fails to decompress also answers nothing.
    std::optional<std::string> find_asset(std::string_view path) const;
    // The script hashes followed by the page's own inline hashes (the page has none).
    std::vector<std::string> page_hashes(std::string_view page_path) const;
};

struct ServedAsset {
    std::string key;  // the table key that answered
    std::string body;
    std::string mime;
};

enum class ServeError { NotFound, Corrupt };

// The asset server's lookup: strip one leading "/", empty becomes "index.html",
// then try the path, path + ".html", path + "/index.html", and "index.html".
struct ServeResult {
    std::optional<ServedAsset> asset;
    ServeError error = ServeError::NotFound;
    bool fell_back = false;
};
ServeResult serve_asset(const AssetTable& table, std::string_view request_path);

std::string mime_for_path(std::string_view path);

// Decompresses one brotli stream; nothing on a corrupt stream or a size mismatch.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t plain_size);

}  // namespace framework
