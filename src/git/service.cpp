/*
 * Decides which remote addresses may receive the service's Git token and words the refusal of one.
 * is_service_remote asks service_origins afresh on each call, so the environment is read every
 * time. The Production origin and the refusal texts take their host from web_domain.
 */
#include "git/service.h"

#include <cstdlib>

#ifndef VOREL_SERVICE_HOST
#define VOREL_SERVICE_HOST "vorel.dev"
#endif

namespace git {

std::string_view web_domain() { return VOREL_SERVICE_HOST; }

std::string production_origin() { return "https://" + std::string(web_domain()); }

std::vector<std::string> service_origins() {
    const char* configured = std::getenv("VOREL_GIT_SERVICE_ORIGINS");
    if (!configured || !*configured) return {production_origin(), std::string(kDevOrigin)};
    std::vector<std::string> out;
    std::string current;
    for (const char* p = configured;; ++p) {
        char c = *p;
        if (c == 0 || c == ',' || c == ' ' || c == '\t' || c == '\n') {
            while (!current.empty() && current.back() == '/') current.pop_back();
            if (!current.empty()) out.push_back(current);
            current.clear();
            if (c == 0) break;
        } else {
            current += c;
        }
    }
    return out;
}

namespace {
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool is_service_remote(std::string_view url) {
    for (const auto& origin : service_origins()) {
        if (url.size() <= origin.size() || url[origin.size()] != '/') continue;
        bool same = true;
        for (size_t i = 0; i < origin.size() && same; ++i) same = lower(url[i]) == lower(origin[i]);
        if (same) return true;
    }
    return false;
}

std::string token_rejected_text() { return std::string(web_domain()) + " rejected the git token"; }

std::string explain_token_rejection(std::string_view text) {
    if (text.find("rejected the git token") != std::string_view::npos ||
        text.find("authentication replays") != std::string_view::npos)
        return std::string(web_domain()) + " rejected the git token. Sign in again and retry.";
    return std::string(text);
}

}  // namespace git
