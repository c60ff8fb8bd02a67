// Test helper: the service fake (tests/servers/service-fake-run.mjs) on free ports
// with an HTTPS listener signed by a test CA, and calls to its control routes.
#pragma once

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_control.h"
#include "support/peer_process.h"
#include "support/test_ca.h"

namespace testsupport {

class ServiceFake {
public:
    ServiceFake(std::vector<std::string> extra = {}) {
        const char* src = std::getenv("VOREL_SOURCE_DIR");
        std::vector<std::string> argv = {"node", std::string(src ? src : ".") + "/tests/servers/service-fake-run.mjs",
                                         "--cert", ca.cert.string(), "--key", ca.key.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        process = std::make_unique<PeerProcess>(argv);
        const std::string first = process->first_line();
        auto ports = nlohmann::json::parse(first, nullptr, false);
        if (!ports.is_object() || !ports.contains("product"))
            throw std::runtime_error("the service fake did not start; its first line was '" + first + "'");
        product = "http://127.0.0.1:" + std::to_string(ports["product"].get<int>());
        cloud = "http://127.0.0.1:" + std::to_string(ports["cloud"].get<int>());
        tls_host = "127.0.0.1:" + std::to_string(ports["tls"].get<int>());
    }

    // Posts `body` to /__fake/<what> on the product listener; answers the reply's JSON.
    nlohmann::json control(const std::string& what, const nlohmann::json& body = nlohmann::json::object()) {
        return fake_control(product + "/__fake/" + what, body);
    }
    nlohmann::json journal() { return control("journal"); }

    // Points the probe and Google at the fake's HTTPS listener and trusts its CA.
    void use_tls_endpoints() {
        ::setenv("VOREL_PROBE_HOST", tls_host.c_str(), 1);
        ::setenv("VOREL_GOOGLE_TOKEN_HOST", tls_host.c_str(), 1);
        ::setenv("VOREL_GOOGLE_USERINFO_HOST", tls_host.c_str(), 1);
        ::setenv("VOREL_CA_BUNDLE", ca.ca_cert.c_str(), 1);
    }

    TestCa ca;
    std::unique_ptr<PeerProcess> process;
    std::string product, cloud, tls_host;
};

}  // namespace testsupport
