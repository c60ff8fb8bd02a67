// The script injected at document start into the top frame: the page's command
// channel (window.__VOREL__), event delivery, and the link-click and drag-region
// handling that a desktop page expects.
#pragma once

namespace framework {

extern const char* const kBridgeScript;

}  // namespace framework
