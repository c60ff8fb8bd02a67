// The front end embedded in this executable (generated at build time).
#pragma once

#include "framework/assets.h"

namespace assets {

const framework::AssetTable& embedded_assets();

}  // namespace assets
