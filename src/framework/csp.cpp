/*
 * Builds the Content-Security-Policy text for the page. A policy is an ordered list of directives
 * with their sources; html_policy starts from the production list, puts fresh nonces into the
 * HTML, adds the matching sources and has policy_text join it all into one string. The HTML and
 * the returned policy belong together, since the nonces in one must appear in the other.
 */
#include "framework/csp.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>

namespace framework {

namespace {
// The page reaches the back end through the script message channel, not over HTTP;
// these origins are kept so the policy reads the same everywhere and grant nothing here.
constexpr const char* kIpcOrigin = "http://ipc.localhost";
constexpr const char* kAssetOrigin = "http://asset.localhost";

std::uint64_t random_u64() {
    std::uint64_t v = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
    return v;
}

std::vector<std::string>& directive(Policy& p, const std::string& name) {
    for (auto& [n, sources] : p)
        if (n == name) return sources;
    p.emplace_back(name, std::vector<std::string>{});
    return p.back().second;
}
}  // namespace

// base-uri and frame-ancestors do not inherit from default-src, so they restrict something only by
// being listed here.
Policy production_policy() {
    return {
        {"default-src", {"'self'"}},
        {"script-src", {"'self'"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"img-src", {"'self'", "data:", "https:", "asset:", kAssetOrigin}},
        {"font-src", {"'self'", "data:"}},
        {"connect-src", {"'self'", "ipc:", kIpcOrigin, "asset:", kAssetOrigin}},
        {"object-src", {"'none'"}},
        {"base-uri", {"'self'"}},
        {"frame-ancestors", {"'none'"}},
    };
}

// Unlike production, this allows inline scripts and eval, and connections to any ws, http or https
// host.
Policy development_policy() {
    return {
        {"default-src", {"'self'"}},
        {"script-src", {"'self'", "'unsafe-inline'", "'unsafe-eval'"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"img-src", {"'self'", "data:", "https:", "asset:", kAssetOrigin}},
        {"font-src", {"'self'", "data:"}},
        {"connect-src", {"'self'", "ipc:", kIpcOrigin, "asset:", kAssetOrigin, "ws:", "http:", "https:"}},
    };
}

std::string policy_text(const Policy& p) {
    std::string out;
    for (const auto& [name, sources] : p) {
        if (!out.empty()) out += "; ";
        out += name;
        for (const auto& s : sources) out += " " + s;
    }
    return out;
}

// Changes html in place, so send the changed text with this policy. Two script placeholders and
// one hash give: script-src 'self' 'nonce-A' 'nonce-B' 'sha256-...'.
std::string html_policy(std::string& html, const std::vector<std::string>& script_hashes,
                        const std::vector<std::string>& style_hashes) {
    Policy p = production_policy();
    struct Kind { const char* directive; const char* placeholder; const std::vector<std::string>* hashes; };
    const Kind kinds[] = {{"script-src", kScriptNoncePlaceholder, &script_hashes},
                          {"style-src", kStyleNoncePlaceholder, &style_hashes}};
    for (const auto& k : kinds) {
        std::vector<std::uint64_t> nonces;
        const std::string ph = k.placeholder;
        // Each placeholder gets its own number. The search resumes after the inserted digits,
        // whose length differs from the placeholder's.
        for (auto pos = html.find(ph); pos != std::string::npos; pos = html.find(ph, pos)) {
            nonces.push_back(random_u64());
            auto text = std::to_string(nonces.back());
            html.replace(pos, ph.size(), text);
            pos += text.size();
        }
        // Leaving an untouched directive alone matters for style-src: browsers ignore
        // 'unsafe-inline' once a nonce or hash stands beside it, so adding either one blocks
        // inline styles that carry no match.
        if (nonces.empty() && k.hashes->empty()) continue;
        auto& sources = directive(p, k.directive);
        if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.push_back("'self'");
        for (auto n : nonces) sources.push_back("'nonce-" + std::to_string(n) + "'");
        sources.insert(sources.end(), k.hashes->begin(), k.hashes->end());
    }
    return policy_text(p);
}

}  // namespace framework
