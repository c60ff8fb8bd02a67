/*
 * Fills in the framework's configuration from constants, plus the asset table the caller supplies.
 */
#include "app/generated_context.h"

namespace app {

framework::Context generated_context(const framework::AssetTable& assets) {
    framework::Context ctx;
    ctx.product_name = kProductName;
    ctx.version = kVersion;
    ctx.identifier = kIdentifier;
    ctx.window.label = "main";
    ctx.window.url = "index.html";
    ctx.window.title = "Vorel Code & Deploy";
    ctx.window.width = 800;
    ctx.window.height = 600;
    ctx.window.min_width = 640;
    ctx.window.min_height = 480;
    ctx.dev_url = "http://localhost:1420/";
    ctx.package = {"Vorel", kVersion, "The Vorel developers",
                   "Vorel is a an AI-powered, resource-aware git client and more.", "vorel"};
    // Only the address is kept, so the table must outlive the context and whatever is built from
    // it; a temporary must not be passed.
    ctx.assets = &assets;
    return ctx;
}

}  // namespace app
