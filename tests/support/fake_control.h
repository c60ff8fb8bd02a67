// Test helper: posts a JSON body to a test server's control route and answers the
// reply's JSON. Each call has a connection of its own: a kept-alive one that the
// server closes as the next call goes out would fail that call, and a POST is never
// sent twice. A call that gets no reply throws, naming the route and the cause.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "http/client.h"
#include "support/run_async.h"

namespace testsupport {

inline nlohmann::json fake_control(const std::string& url, const nlohmann::json& body) {
    http::Client client;
    http::Request r;
    r.method = http::Method::Post;
    r.url = url;
    r.body = body.dump();
    auto res = run_async(client.send(std::move(r)));
    if (!res) throw std::runtime_error("control request " + url + " failed: " + res.error().text());
    return nlohmann::json::parse(res->body, nullptr, false);
}

}  // namespace testsupport
