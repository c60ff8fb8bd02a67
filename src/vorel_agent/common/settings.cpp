#include "vorel_agent/common/settings.h"

#include <cstdlib>

#include "service/settings.h"
#include "util/utf8.h"

#ifndef VOREL_AGENT_NOREPLY_EMAIL
#define VOREL_AGENT_NOREPLY_EMAIL "noreply@vorel.dev"
#endif
#ifndef VOREL_VELT_WEB_ORIGIN
#define VOREL_VELT_WEB_ORIGIN "https://velt.cloud"
#endif

namespace vorel_agent {

namespace {

std::string host_of(const std::string& origin) {
    auto start = origin.find("://");
    std::string rest = start == std::string::npos ? origin : origin.substr(start + 3);
    return rest.substr(0, rest.find('/'));
}

std::chrono::milliseconds seconds_setting(const char* name, long fallback) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') {
        char* end = nullptr;
        const double s = std::strtod(v, &end);
        if (end != v && *end == '\0' && s > 0 && s < 1e7) return std::chrono::milliseconds(static_cast<long>(s * 1000));
    }
    return std::chrono::seconds(fallback);
}

}  // namespace

const std::string& product_origin() { return service::service_origin(); }
const std::string& product_domain() { return service::service_host(); }

const std::string& noreply_email() {
    static const std::string mail = VOREL_AGENT_NOREPLY_EMAIL;
    return mail;
}

const std::string& velt_web_origin() {
    static const std::string origin = strip_trailing_slashes(VOREL_VELT_WEB_ORIGIN);
    return origin;
}

const std::string& velt_web_host() {
    static const std::string host = host_of(velt_web_origin());
    return host;
}

std::string anthropic_base_url() {
    if (auto v = env_non_blank("VOREL_ANTHROPIC_BASE_URL")) return strip_trailing_slashes(*v);
    return "https://api.anthropic.com/v1";
}

std::chrono::milliseconds sign_in_wait() { return seconds_setting("VOREL_SIGN_IN_WAIT_S", 300); }
std::chrono::milliseconds stored_check_timeout() { return seconds_setting("VOREL_SIGN_IN_CHECK_S", 15); }
std::chrono::milliseconds velt_exchange_timeout() { return seconds_setting("VOREL_VELT_EXCHANGE_S", 30); }
std::chrono::milliseconds vorel_exchange_timeout() { return seconds_setting("VOREL_VOREL_EXCHANGE_S", 60); }

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !util::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> env_non_blank(const char* name) {
    auto v = env_text(name);
    if (!v || util::trim_white_space(*v).empty()) return std::nullopt;
    return v;
}

std::string strip_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace vorel_agent
