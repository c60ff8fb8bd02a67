// Chooses the web view's hardware-acceleration policy. Without a GPU render node
// the page is composited in software, which costs memory and start-up time for
// nothing, so the view never composites there. VOREL_HARDWARE_ACCELERATION
// ("never", "always" or "on-demand") overrides the choice either way.
#pragma once

#include <filesystem>
#include <string_view>

namespace framework {

enum class Compositing { Default, Never, Always, OnDemand };

inline constexpr const char* kCompositingVariable = "VOREL_HARDWARE_ACCELERATION";

// True when `dri` holds a renderD* node.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

struct CompositingChoice {
    Compositing policy;
    bool override_invalid = false;  // the variable was set to something unknown and was ignored
};

// `override_value` is the variable's value, or null when unset.
CompositingChoice choose_compositing(const char* override_value, bool render_node);

std::string_view compositing_name(Compositing c);

}  // namespace framework
