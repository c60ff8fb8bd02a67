// The application's fixed configuration: identity, the window "main", package
// information and the embedded front end. Every value is a constant of the build.
#pragma once

#include "framework/config.h"

namespace app {

inline constexpr const char* kIdentifier = "com.brelmont.vorel";
inline constexpr const char* kProductName = "Vorel";
// From the build (frontend/package.json).
inline constexpr const char* kVersion = VOREL_VERSION;

framework::Context generated_context(const framework::AssetTable& assets);

}  // namespace app
