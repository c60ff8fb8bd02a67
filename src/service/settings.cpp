/*
 * Supplies service addresses and client identities from two sources. The origin comes from the
 * build, is stripped of trailing slashes once and kept for the life of the process, and the host
 * is cut from it; the remaining settings are looked up in the environment at each call.
 */
#include "service/settings.h"

#include <cstdlib>

namespace service {

namespace {
// A variable set to an empty string counts as unset, so it cannot blank out a host.
std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string(fallback);
}
}  // namespace

const std::string& service_origin() {
    static const std::string origin = [] {
        std::string o = VOREL_SERVICE_ORIGIN;
        while (!o.empty() && o.back() == '/') o.pop_back();
        return o;
    }();
    return origin;
}

const std::string& service_host() {
    static const std::string host = [] {
        const std::string& o = service_origin();
        auto start = o.find("://");
        std::string rest = start == std::string::npos ? o : o.substr(start + 3);
        return rest.substr(0, rest.find('/'));
    }();
    return host;
}

const char* client_name() { return "com.brelmont.vorel"; }

Settings settings() {
    Settings s;
    s.cloud_api_host = env_or("VOREL_CLOUD_API_HOST", "api.brelmont.cloud");
    s.probe_host = env_or("VOREL_PROBE_HOST", "dns.google");
    s.google_consent_host = env_or("VOREL_GOOGLE_CONSENT_HOST", "accounts.google.com");
    s.google_token_host = env_or("VOREL_GOOGLE_TOKEN_HOST", "oauth2.googleapis.com");
    s.google_userinfo_host = env_or("VOREL_GOOGLE_USERINFO_HOST", "www.googleapis.com");
    s.cloud_client_secret = env_or("VOREL_CLOUD_CLIENT_SECRET", "vorelcloudcli");
    s.google_client_id = env_or("VOREL_GOOGLE_CLIENT_ID", "000000000000-vorel.apps.googleusercontent.com");
    s.google_client_secret = env_or("VOREL_GOOGLE_CLIENT_SECRET", "GOCSPX-VorelPlaceholderSecretValue0");
    s.git_ssh_host = env_or("VOREL_GIT_SSH_HOST", "git.brelmont.cloud");
    return s;
}

}  // namespace service
