/*
 * Picks the web view's acceleration policy from two inputs: whether the machine has a render node,
 * and an optional override text that wins when it is recognised.
 */
#include "framework/compositing.h"

#include <system_error>

namespace framework {

bool has_render_node(const std::filesystem::path& dri) {
    std::error_code ec;
    // The error_code overloads keep a missing or unreadable folder from throwing; it simply counts
    // as having no render node. The name test is a prefix match: "renderD128" passes, "card0" does
    // not.
    for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
    }
    return false;
}

CompositingChoice choose_compositing(const char* override_value, bool render_node) {
    CompositingChoice choice{render_node ? Compositing::Default : Compositing::Never};
    // An empty value counts as unset, so it is not reported as invalid.
    if (!override_value || !*override_value) return choice;
    std::string_view v(override_value);
    if (v == "never")
        choice.policy = Compositing::Never;
    else if (v == "always")
        choice.policy = Compositing::Always;
    else if (v == "on-demand")
        choice.policy = Compositing::OnDemand;
    else
        choice.override_invalid = true;
    // An unknown word, including "Never" with a capital, leaves the choice made from render_node
    // in place.
    return choice;
}

std::string_view compositing_name(Compositing c) {
    switch (c) {
        case Compositing::Never: return "never";
        case Compositing::Always: return "always";
        case Compositing::OnDemand: return "on-demand";
        case Compositing::Default: break;
    }
    return "default";
}

}  // namespace framework
