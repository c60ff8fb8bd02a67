/*
 * Supplies addresses, names and time limits to the sign-ins. Some are fixed when the program is
 * built and cached on first use; others are looked up in the environment at each call, with a
 * built-in default.
 */
#include "vorel_agent/common/settings.h"

#include <cstdlib>

#include "service/settings.h"
#include "util/env_setting.h"
#include "util/utf8.h"

#ifndef VOREL_AGENT_NOREPLY_EMAIL
// Used only when the build does not define its own value.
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

}  // namespace

const std::string& product_origin() { return service::service_origin(); }
const std::string& product_domain() { return service::service_host(); }

const std::string& noreply_email() {
    static const std::string mail = VOREL_AGENT_NOREPLY_EMAIL;
    return mail;
}

const std::string& velt_web_origin() {
    // Trimmed so that a path starting with "/" can be appended without doubling the slash.
    static const std::string origin = strip_trailing_slashes(VOREL_VELT_WEB_ORIGIN);
    return origin;
}

const std::string& velt_web_host() {
    static const std::string host = host_of(velt_web_origin());
    return host;
}

std::string anthropic_base_url() {
    // A blank variable counts as unset and leaves the default in force.
    if (auto v = env_non_blank("VOREL_ANTHROPIC_BASE_URL")) return strip_trailing_slashes(*v);
    return "https://api.anthropic.com/v1";
}

std::chrono::milliseconds sign_in_wait() { return util::env::seconds("VOREL_SIGN_IN_WAIT_S", std::chrono::seconds(300)); }
std::chrono::milliseconds stored_check_timeout() { return util::env::seconds("VOREL_SIGN_IN_CHECK_S", std::chrono::seconds(15)); }
std::chrono::milliseconds velt_exchange_timeout() { return util::env::seconds("VOREL_VELT_EXCHANGE_S", std::chrono::seconds(30)); }
std::chrono::milliseconds vorel_exchange_timeout() { return util::env::seconds("VOREL_VOREL_EXCHANGE_S", std::chrono::seconds(60)); }

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    // Text that is not valid UTF-8 is treated like a missing variable.
    if (v == nullptr || !util::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> env_non_blank(const char* name) {
    auto v = env_text(name);
    if (!v || util::trim_white_space(*v).empty()) return std::nullopt;
    // Trimming serves only the test; the value keeps its surrounding blanks.
    return v;
}

std::string strip_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace vorel_agent
