/*
 * Turns HTTP answers into values or error texts the sign-ins can report: a body is parsed without
 * regard to its status, a refusal is reduced to one sentence, and a token is tried with a single
 * request.
 */
#include "vorel_agent/common/exchange.h"

#include "util/json_decode.h"

namespace vorel_agent {

util::Expected<nlohmann::ordered_json, std::string> body_json(const std::string& body) {
    auto doc = util::jdec::Document::parse(body);
    if (!doc) return util::unexpected(doc.error().text());
    return doc->root().to_ordered_json();
}

std::string refusal_reason(const nlohmann::ordered_json& body) {
    if (body.is_object()) {
        for (const char* name : {"error_description", "error"}) {
            auto it = body.find(name);
            if (it == body.end()) continue;
            if (it->is_string()) return it->get<std::string>();
            // The first name present decides: with {"error_description": null, "error": "x"} the
            // search stops here and the general text is returned.
            break;
        }
    }
    return "the code could not be exchanged";
}

asio::awaitable<util::Expected<int, std::string>> bearer_status(std::string url, std::string token,
                                                                std::chrono::milliseconds limit) {
    http::Client client;
    http::Request req;
    req.method = http::Method::Get;
    req.url = std::move(url);
    req.headers.add("Authorization", "Bearer " + token);
    req.timeout = limit;
    auto res = co_await client.send(std::move(req));
    if (!res) co_return util::unexpected(res.error().text());
    co_return res->status;
}

}  // namespace vorel_agent
