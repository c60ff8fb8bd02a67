// The application's fixed configuration, built once at start-up.
#pragma once

#include <string>

#include "framework/assets.h"

namespace framework {

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    int width = 800, height = 600;
    int min_width = 0, min_height = 0;
    bool resizable = true, maximizable = true;
};

struct PackageInfo {
    std::string name;
    std::string version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;
    WindowConfig window;
    PackageInfo package;
    std::string dev_url;
    const AssetTable* assets = nullptr;
};

// The scheme and origin the page is served from. The origin must never change:
// the page's local storage is keyed by it.
inline constexpr const char* kScheme = "vorel";
inline constexpr const char* kOrigin = "vorel://localhost";

}  // namespace framework
