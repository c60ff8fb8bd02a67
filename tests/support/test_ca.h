// Test helper: a throw-away certificate authority made with the `openssl` program, and
// a server certificate it signed for 127.0.0.1 and localhost.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace testsupport {

struct TestCa {
    std::filesystem::path dir;
    std::filesystem::path ca_cert, cert, key;

    TestCa() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/vorel-ca-XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        dir = tmpl;
        ca_cert = dir / "ca.pem";
        cert = dir / "server.pem";
        key = dir / "server.key";
        std::string d = dir.string();
        std::string script =
            "cd '" + d + "' && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
            "-days 2 -subj /CN=vorel-test-ca >/dev/null 2>&1 && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
            "-subj /CN=localhost >/dev/null 2>&1 && "
            "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile ext.cnf >/dev/null 2>&1";
        if (std::system(script.c_str()) != 0) throw std::runtime_error("openssl failed");
    }
    // A copy would remove the same folder a second time, while the first may still be in use.
    TestCa(const TestCa&) = delete;
    ~TestCa() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace testsupport
