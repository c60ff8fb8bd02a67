// The product service client against the service fake on loopback.
#include "service/api_client.h"

#include <gtest/gtest.h>

#include <mutex>

#include "log/log.h"
#include "service/account_records.h"
#include "service/service_fake.h"

using testsupport::run_async;

namespace {

// Shares one service fake across the suite and resets it before each test, so the checks on
// journal size and the queued faults do not depend on which test ran before. The helpers build a
// client for the fake's origin, queue a canned reply, and fetch "me" through the same steps as
// real callers: build, send, decode.
class ApiClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fake_ = new testsupport::ServiceFake(); }
    static void TearDownTestSuite() { delete fake_; }
    void SetUp() override { fake_->control("reset"); }

    // No token and an empty token are different cases: the first sends no authorization header,
    // the second still sends one.
    static service::ApiClient client(std::optional<std::string> token = std::nullopt) {
        return service::api_client_for_origin(fake_->product, service::Environment::Dev, std::move(token));
    }
    // The route is the method and the path below the API root, such as "GET me". Without a count
    // the fault answers a single request, so it must be queued again for each call.
    static void raw_fault(const std::string& route, int status, const std::string& body) {
        fake_->control("fault", {{"route", route}, {"kind", "raw"}, {"status", status}, {"body", body}});
    }
    // A failed exchange and a body that does not decode both come back as the error of one result,
    // so tests can look at its kind without knowing which step failed.
    static service::ApiResult<service::User> get_me(const service::ApiClient& c) {
        auto reply = run_async(service::send_request(c, service::build_request(c, http::Method::Get, "me")));
        if (!reply) return util::unexpected(reply.error());
        return service::read_json<service::User>(*reply);
    }

    static inline testsupport::ServiceFake* fake_ = nullptr;
};

TEST_F(ApiClientTest, RequestsCarryTheFixedHeaders) {
    std::vector<std::string> logged;
    std::mutex mu;
    // The observer holds references to the two locals above, and takes the lock because a line may
    // be logged from another thread.
    vlog::set_observer([&](vlog::Level, std::string_view target, std::string_view msg) {
        std::lock_guard l(mu);
        if (target == "vorel_vr_api::client") logged.emplace_back(msg);
    });
    auto c = client();
    // Leading slashes do not matter: none, one or two give the same address.
    for (auto path : {"/me", "me", "//me"}) EXPECT_EQ(service::build_request(c, http::Method::Get, path).url, fake_->product + "/api/v1/me");
    auto me = get_me(c);
    ASSERT_FALSE(me);
    EXPECT_EQ(me.error().kind, service::ApiError::Kind::Unauthorized);
    auto empty_token = get_me(client(""));
    // Removed before the captured lines are read below without the lock.
    vlog::set_observer({});

    auto j = fake_->journal();
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["headers"]["user-agent"], "Vorel/1.0.0");
    EXPECT_EQ(j[0]["headers"]["x-vorel-client"], "com.brelmont.vorel");
    EXPECT_FALSE(j[0]["headers"].contains("authorization"));
    EXPECT_TRUE(j[1]["headers"].contains("authorization"));  // "Bearer " with nothing after it
    // Two requests were sent but only the one without a token is logged, so an empty token does
    // not count as unauthenticated.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "sending an unauthenticated request to " + fake_->product + "/api/v1");
}

TEST_F(ApiClientTest, FailedRepliesMapToErrorResponses) {
    // 6 + 237 + 7 makes 250 characters, 50 over what the message shows.
    const std::string html250 = "<html>" + std::string(237, 'x') + "</html>";
    const std::string exactly200 = std::string(200, 'y');
    // 201 characters in 203 bytes. The cut counts characters, so it keeps the 199 letters and one
    // whole two-byte character, 201 bytes, and never splits a sequence.
    const std::string multibyte = std::string(199, 'a') + "\xc3\xa9\xc3\xa9";
    // A 401 gives the fixed reply whatever its body says, and code 7 also ends up as 100. An error
    // body may be an object with extra keys or a two-element array, but a repeated key makes it
    // plain text. Plain text gives code 0 and a message made of the status and at most 200
    // characters of body, with an ellipsis only when something was cut; a blank body drops the
    // colon too.
    struct Case {
        int status;
        std::string body;
        int code;          // what the page receives
        std::string message;
    } cases[] = {
        {401, R"({"error_code":1000,"message":"x"})", 100, "Unauthorized access."},
        {404, R"({"error_code":2000,"message":"x","extra":true})", 2000, "x"},
        {500, R"({"error_code":7,"message":"x"})", 100, "Unauthorized access."},
        {409, R"([1005,"taken"])", 1005, "taken"},
        {409, R"({"error_code":1005,"message":"a","message":"b"})", 0, "The server returned 409 Conflict: {\"error_code\":1005,\"message\":\"a\",\"message\":\"b\"}"},
        {502, html250, 0, "The server returned 502 Bad Gateway: " + html250.substr(0, 200) + "…"},
        {502, exactly200, 0, "The server returned 502 Bad Gateway: " + exactly200},
        {502, multibyte, 0, "The server returned 502 Bad Gateway: " + std::string(199, 'a') + "\xc3\xa9…"},
        {503, " \n\t ", 0, "The server returned 503 Service Unavailable"},
        {599, "down", 0, "The server returned 599 <unknown status code>: down"},
        {300, "", 0, "The server returned 300 Multiple Choices"},
    };
    for (const auto& k : cases) {
        raw_fault("GET me", k.status, k.body);
        auto me = get_me(client("t"));
        ASSERT_FALSE(me) << k.status;
        auto resp = service::to_error_response(me.error());
        EXPECT_EQ(static_cast<int>(resp.error_code), k.code) << k.body;
        EXPECT_EQ(resp.message, k.message);
    }
}

TEST_F(ApiClientTest, BodiesDecodeByTheirCharset) {
    // Byte 0x80 is the euro sign in Windows-1252. In the UTF-8 case the two code points go out as
    // bytes C3 A9, which decode to one é. An unknown charset is read as UTF-8, where a lone E9 is
    // invalid and turns into the replacement character. The last case shows that a JSON error body
    // is converted before it is parsed.
    struct Case {
        const char* content_type;
        std::string bytes;  // as UTF-8 text of code points below 256, each sent as one byte
        std::string shown;
    } cases[] = {
        {"text/plain; charset=iso-8859-1", "caf\xc3\xa9 down", "The server returned 503 Service Unavailable: caf\xc3\xa9 down"},
        {"text/plain; charset=\"Windows-1252\"", "\xc2\x80 5", "The server returned 503 Service Unavailable: \xe2\x82\xac 5"},
        {"text/plain; charset=utf-8", "caf\xc3\x83\xc2\xa9", "The server returned 503 Service Unavailable: caf\xc3\xa9"},
        {"text/plain; charset=x-unknown", "caf\xc3\xa9", "The server returned 503 Service Unavailable: caf\xef\xbf\xbd"},
        {"application/json; charset=iso-8859-1", "{\"error_code\":1000,\"message\":\"Caf\xc3\xa9\"}", "Caf\xc3\xa9"},
    };
    for (const auto& k : cases) {
        // The latin1 encoding makes the fake send each code point as one byte, which is how the
        // cases get bytes that are not valid UTF-8.
        fake_->control("fault", {{"route", "GET me"}, {"kind", "raw"}, {"status", 503}, {"body", k.bytes},
                                 {"encoding", "latin1"}, {"headers", {{"Content-Type", k.content_type}}}});
        auto me = get_me(client("t"));
        ASSERT_FALSE(me);
        EXPECT_EQ(me.error().display(), k.shown) << k.content_type;
    }
}

TEST_F(ApiClientTest, SuccessBodiesMustDecode) {
    // Status 299 still counts as success. The failing bodies are an empty one, one with a second
    // value after the object, and one whose id is 2^32, one more than 32 unsigned bits hold.
    struct Case {
        int status;
        std::string body;
        bool ok;
    } cases[] = {
        {299, R"({"id":1,"email":"a@b","created_at":"2026-01-01T02:00:00+02:00","updated_at":"2026-01-01T00:00:00Z"})", true},
        {200, "", false},
        {200, R"({"id":1,"email":"a@b","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"} {})", false},
        {200, R"({"id":4294967296,"email":"a@b","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"})", false},
    };
    for (const auto& k : cases) {
        raw_fault("GET me", k.status, k.body);
        auto me = get_me(client("t"));
        EXPECT_EQ(me.has_value(), k.ok) << k.body;
        // Writing the user back shows the time normalised to UTC: 02:00 at +02:00 becomes 00:00Z.
        if (k.ok) EXPECT_EQ(util::jenc::to_text(*me), R"({"id":1,"email":"a@b","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"})");
        else {
            auto resp = service::to_error_response(me.error());
            EXPECT_EQ(static_cast<int>(resp.error_code), 1);
            EXPECT_EQ(resp.message, "Parse error.");
        }
    }
    // A cut or invalid-UTF-8 body does not fail the exchange: it fails to decode.
    fake_->control("fault", {{"route", "GET me"}, {"kind", "utf8"}});
    auto bad = get_me(client("t"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, service::ApiError::Kind::Parse);
}

TEST_F(ApiClientTest, ExecuteRequestOnlyLooksAtTheStatus) {
    auto c = client("t");
    // The body reads like an error, yet the call succeeds because the status is 200.
    raw_fault("DELETE me", 200, R"({"error_code":1000,"message":"x"})");
    EXPECT_TRUE(run_async(service::send_without_reply(c, "me")));
    // The fault was used up by the first call, so the fake now judges the token "t" itself.
    auto refused = run_async(service::send_without_reply(c, "me"));  // no valid token: 401
    ASSERT_FALSE(refused);
    EXPECT_EQ(service::api_error_text(refused.error()), "your session has expired, sign in again");
}

TEST_F(ApiClientTest, TransportFailuresNameNoSecret) {
    // Twice: a GET on a reused connection that dies is tried once more.
    fake_->control("fault", {{"route", "GET me"}, {"kind", "drop"}, {"count", 2}});
    auto dropped = get_me(client("sekrit-token"));
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().kind, service::ApiError::Kind::Transport);
    auto resp = service::to_error_response(dropped.error());
    EXPECT_EQ(static_cast<int>(resp.error_code), 2);
    EXPECT_EQ(resp.message, "Network error. Please check your internet connection and try again.");
    // Searches for the start of the token, so a partly shown token would be caught too.
    EXPECT_EQ(dropped.error().display().find("sekrit"), std::string::npos);
    EXPECT_EQ(dropped.error().display(), "Could not reach " + fake_->product + ": connection closed before a reply");

    // CR or LF in a token never reaches a header: the request fails before sending.
    auto sent_before = fake_->journal().size();
    auto injected = get_me(client("tok\r\nX-Evil: 1"));
    ASSERT_FALSE(injected);
    EXPECT_EQ(injected.error().kind, service::ApiError::Kind::Transport);
    // An unchanged journal shows that the request never arrived, rather than being refused by the
    // service.
    EXPECT_EQ(fake_->journal().size(), sent_before);
}

TEST(ApiErrorForms, DisplayAndDebug) {
    using service::ApiError;
    // The display form is a sentence for the user, while the debug form names the variant and
    // quotes its fields.
    EXPECT_EQ(ApiError::unauthorized().display(), "Your session has expired. Sign in again with `vr auth login`.");
    EXPECT_EQ(ApiError::status_error(404, 2000, "x").debug(), R"(Status { status: 404, error_code: 2000, message: "x" })");
    EXPECT_EQ(ApiError::parse("bad").display(), "Unexpected response from the server: bad");
    EXPECT_EQ(ApiError::parse("bad").debug(), R"(Parse("bad"))");
}

}  // namespace
