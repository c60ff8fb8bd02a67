/*
 * Answers page requests from a table of brotli-compressed assets held in memory. serve_asset turns
 * a request path into candidate keys, takes the first one that find_entry's binary search locates,
 * unpacks its slice of the blob and pairs the bytes with a type from mime_for_path. find_asset
 * does the same lookup and unpacking for one exact key, with no slash handling or fallback.
 */
#include "framework/assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace framework {

const AssetEntry* AssetTable::find_entry(std::string_view path) const {
    // Relies on the entries being in byte order. The search yields the first key not less than
    // path, which may be a different key or the end, hence the equality test.
    auto it = std::lower_bound(entries.begin(), entries.end(), path,
                               [](const AssetEntry& e, std::string_view p) { return std::string_view(e.path) < p; });
    if (it == entries.end() || std::string_view(it->path) != path) return nullptr;
    return &*it;
}

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t plain_size) {
    std::string out(plain_size, '\0');
    // Goes in as the buffer's capacity and comes back as the bytes written. A stream longer than
    // plain_size fails in the decoder for lack of room; a shorter one succeeds there and is caught
    // by comparing the sizes.
    std::size_t decoded = plain_size;
    auto rc = BrotliDecoderDecompress(size, data, &decoded, reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != plain_size) return std::nullopt;
    return out;
}

std::optional<std::string> AssetTable::find_asset(std::string_view path) const {
    const AssetEntry* e = find_entry(path);
    if (!e) return std::nullopt;
    return brotli_decompress(blob + e->offset, e->length, e->plain_length);
}

std::vector<std::string> AssetTable::page_hashes(std::string_view) const {
    return {script_hashes.begin(), script_hashes.end()};
}

std::string mime_for_path(std::string_view path) {
    // The match is case-sensitive and takes only what follows the last dot: "/a.min.js" gives
    // "js". With no dot the extension is empty, matches no row and falls through to the generic
    // type.
    auto dot = path.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    struct M { std::string_view ext, mime; };
    static constexpr M kTypes[] = {
        {"html", "text/html"},         {"js", "text/javascript"},  {"mjs", "text/javascript"},
        {"css", "text/css"},           {"json", "application/json"}, {"svg", "image/svg+xml"},
        {"png", "image/png"},          {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},          {"webp", "image/webp"},     {"ico", "image/vnd.microsoft.icon"},
        {"woff", "font/woff"},         {"woff2", "font/woff2"},    {"ttf", "font/ttf"},
        {"txt", "text/plain"},         {"wasm", "application/wasm"},
    };
    for (const auto& m : kTypes)
        if (m.ext == ext) return std::string(m.mime);
    return "application/octet-stream";
}

ServeResult serve_asset(const AssetTable& table, std::string_view request_path) {
    std::string path(request_path);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";

    // For "/settings" the keys are "/settings", "/settings.html", "/settings/index.html" and
    // "/index.html", so a client-side route without a file of its own still gets the main page.
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    ServeResult result;
    for (std::size_t i = 0; i < std::size(candidates); ++i) {
        const AssetEntry* e = table.find_entry(candidates[i]);
        if (!e) continue;
        result.fell_back = (i == 3 && candidates[0] != "/index.html");
        auto body = brotli_decompress(table.blob + e->offset, e->length, e->plain_length);
        // A damaged stream ends the search rather than letting a later candidate hide it. On
        // success error keeps its NotFound default, so it means something only while asset is
        // empty.
        if (!body) {
            result.error = ServeError::Corrupt;
            return result;
        }
        // The type follows the key that answered, not the request: "/settings" served from
        // "/settings.html" is text/html.
        result.asset = ServedAsset{candidates[i], std::move(*body), mime_for_path(candidates[i])};
        return result;
    }
    return result;
}

}  // namespace framework
