// Where the services live and the client identities the application presents.
// The product service's origin is a build setting; the other hosts and the client
// secrets are read at run time from the environment, with these defaults.
#pragma once

#include <string>

namespace service {

// "https://vorel.dev" unless the build says otherwise.
const std::string& service_origin();
// The host name of the service origin, written in log lines whatever the environment.
const std::string& service_host();
// The application identifier sent as `x-vorel-client`.
const char* client_name();

struct Settings {
    std::string cloud_api_host;        // VOREL_CLOUD_API_HOST
    std::string probe_host;            // VOREL_PROBE_HOST (DNS-over-HTTPS endpoint)
    std::string google_consent_host;   // VOREL_GOOGLE_CONSENT_HOST
    std::string google_token_host;     // VOREL_GOOGLE_TOKEN_HOST
    std::string google_userinfo_host;  // VOREL_GOOGLE_USERINFO_HOST
    std::string cloud_client_secret;   // VOREL_CLOUD_CLIENT_SECRET (13 lower-case letters)
    std::string google_client_id;      // VOREL_GOOGLE_CLIENT_ID
    std::string google_client_secret;  // VOREL_GOOGLE_CLIENT_SECRET
    std::string git_ssh_host;          // VOREL_GIT_SSH_HOST (the maker's Git host of the SSH clones)
};

// Read afresh on every call, so a test can point a host at a local fake.
Settings settings();

}  // namespace service
