#include "assets/embedded.h"

extern "C" const unsigned char vorel_assets_blob[];

namespace assets {

namespace {
constexpr framework::AssetEntry kEntries[] = {
#include "assets_index.inc"
};
// A trailing sentinel keeps the array valid when there is no script.
constexpr const char* kScriptHashes[] = {
#include "script_hashes.inc"
    nullptr};
}  // namespace

const framework::AssetTable& embedded_assets() {
    static const framework::AssetTable table{
        std::span<const framework::AssetEntry>(kEntries),
        vorel_assets_blob,
        std::span<const char* const>(kScriptHashes, std::size(kScriptHashes) - 1),
    };
    return table;
}

}  // namespace assets
