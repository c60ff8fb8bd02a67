// Content-security policies of the page. Every HTML answer carries the production
// policy with the script hashes (and nonces for any placeholder in the page) added.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace framework {

using Policy = std::vector<std::pair<std::string, std::vector<std::string>>>;  // ordered directives

Policy production_policy();
Policy development_policy();
std::string policy_text(const Policy& p);

// Placeholders a page may carry where a nonce belongs; each is replaced by a fresh number.
inline constexpr const char* kScriptNoncePlaceholder = "__VOREL_SCRIPT_NONCE__";
inline constexpr const char* kStyleNoncePlaceholder = "__VOREL_STYLE_NONCE__";

// Rewrites `html` (nonces) and answers the policy header for it.
std::string html_policy(std::string& html, const std::vector<std::string>& script_hashes,
                        const std::vector<std::string>& style_hashes);

}  // namespace framework
