// GitHub and GitLab sign-in with the test browser (`curl -L` through GIO) following the
// fake service's redirect to the loopback listener.
#include <future>

#include <gtest/gtest.h>

#include "account_fixture.h"
#include "http/url.h"
#include "support/raw_exchange.h"

namespace {

// Shared by the two ways a waiting sign-in is ended early: an explicit cancel and a newer sign-in.
const nlohmann::json kCancelled = {{"err", {{"error_code", 5}, {"message", "Cancelled."}}}};

class OauthSignIn : public ::testing::Test {
protected:
    // The 20 second deadline is in place before the application starts and bounds each wait, so a
    // callback that gets lost fails the test instead of hanging it.
    void SetUp() override {
        ::setenv("VOREL_OAUTH_SIGN_IN_DEADLINE_MS", "20000", 1);
        f = std::make_unique<test::AccountFixture>();
        f->fake.control("seed", {{"email", "a@b.c"}});
    }
    // The variable belongs to the whole process, so it is removed again for the tests that follow.
    void TearDown() override { ::unsetenv("VOREL_OAUTH_SIGN_IN_DEADLINE_MS"); }
    nlohmann::json sign_in(const char* provider = "github") {
        return f->call("oauth_sign_in", {{"env", "Dev"}, {"provider", provider}});
    }
    // sign_in blocks until the callback, a cancel or the deadline, so a test that acts in between
    // needs it on another thread. The future's destructor waits for that thread, even when an
    // assertion leaves the test early.
    std::future<nlohmann::json> sign_in_async() {
        return std::async(std::launch::async, [this] { return sign_in(); });
    }
    std::unique_ptr<test::AccountFixture> f;
};

TEST_F(OauthSignIn, TokenFromTheRedirect) {
    auto r = sign_in("gitlab");
    ASSERT_TRUE(r.contains("ok")) << r;
    EXPECT_EQ(f->stored_token(), r["ok"]["Ready"]["access_token"]);
    auto opened = f->opened();
    ASSERT_EQ(opened.size(), 1u);
    // rfind with position 0 tests for a prefix. The prefix stops at the encoded colon because the
    // listener's port varies.
    EXPECT_EQ(opened[0].rfind("http://127.0.0.1:3000/api/v1/auth/gitlab?redirect_uri=http%3A%2F%2F127.0.0.1%3A", 0), 0u)
        << opened[0];
    EXPECT_NE(opened[0].find("%2Fauth%2Fgitlab%2Fcallback"), std::string::npos);
    EXPECT_EQ(f->all_logs().find(r["ok"]["Ready"]["access_token"].get<std::string>()), std::string::npos);
}

TEST_F(OauthSignIn, RefusalsAndMissingTokens) {
    // The message is cut to 200 characters, not bytes: 199 letters plus one two-byte character
    // make 201 bytes. A cut at 200 bytes would split that last character.
    const std::string long_error = std::string(199, 'e') + "\xc3\xa9" + std::string(60, 'x');
    // An empty error stays an empty message, while a callback without a token gets the fixed text.
    // A fragment counts as no token because browsers do not send it to the server.
    struct Case {
        nlohmann::json mode;
        nlohmann::json expected;
    } cases[] = {
        {{{"mode", "error"}, {"error", long_error}},
         {{"err", {{"error_code", 100}, {"message", std::string(199, 'e') + "\xc3\xa9"}}}}},
        {{{"mode", "error"}, {"error", ""}}, {{"err", {{"error_code", 100}, {"message", ""}}}}},
        {{{"mode", "none"}}, {{"err", {{"error_code", 100}, {"message", "Unauthorized access."}}}}},
        {{{"mode", "fragment"}}, {{"err", {{"error_code", 100}, {"message", "Unauthorized access."}}}}},
    };
    for (auto& k : cases) {
        f->fake.control("oauth", k.mode);
        EXPECT_EQ(sign_in(), k.expected) << k.mode;
        EXPECT_FALSE(f->stored_token());
    }
}

TEST_F(OauthSignIn, AWrongPathIsIgnoredUntilTheDeadline) {
    ::setenv("VOREL_OAUTH_SIGN_IN_DEADLINE_MS", "2500", 1);
    // SetUp's deadline is shortened to 2.5 seconds because this test has to sit it out.
    f->fake.control("oauth", {{"mode", "wrongpath"}});
    auto r = sign_in();
    EXPECT_EQ(r, (nlohmann::json{{"err", {{"error_code", 2}, {"message", "Sign-in timed out. Please try again."}}}}));
    EXPECT_EQ(f->all_logs().find("OAuth callback"), std::string::npos);  // a 404, never the handler
    EXPECT_EQ(f->call("oauth_sign_in_cancel"), (nlohmann::json{{"ok", nullptr}}));  // nothing pending
}

// Only a GET of the callback's path is the callback: a page's form posting an error,
// another path or junk gets a plain 404 and the sign-in goes on waiting.
TEST_F(OauthSignIn, OnlyAGetOfTheCallbackEndsTheWait) {
    f->fake.control("oauth", {{"mode", "hold"}});
    auto pending = sign_in_async();
    auto opened = f->opened(1);
    ASSERT_EQ(opened.size(), 1u);
    // The listener's address is the first query parameter of the opened page. Decoding it gives
    // the port and path to which the test then sends its own requests.
    auto query = http::parse_url(opened[0])->query.value_or("");
    std::string redirect = http::parse_form_query(query).at(0).second;
    auto callback = http::parse_url(redirect);
    ASSERT_TRUE(callback && callback->port) << redirect;
    const auto port = static_cast<std::uint16_t>(std::stoi(*callback->port));
    const std::string& path = callback->path;
    // If a posted error or a forged token were taken, the sign-in would end there and the final
    // result could not be tok-1.
    for (const std::string& request :
         {"POST " + path + "?error=x HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
          "POST " + path + "?access_token=forged HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
          "PUT " + path + "?error=x HTTP/1.1\r\n\r\n",
          std::string("GET /favicon.ico HTTP/1.1\r\n\r\n"),
          "GET " + path + "/x?access_token=forged HTTP/1.1\r\n\r\n",
          std::string("\x16\x03\x01 hello\r\n\r\n")}) {
        EXPECT_EQ(testsupport::raw_exchange(port, request), testsupport::kListenerNotFound) << request;
    }
    auto page = testsupport::raw_exchange(port, "GET " + path + "?access_token=tok-1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(page.find("<h1>Signed in to Vorel</h1>"), std::string::npos) << page;
    auto r = pending.get();
    EXPECT_EQ(r, (nlohmann::json{{"ok", {{"Ready", {{"access_token", "tok-1"}}}}}}));
    EXPECT_EQ(f->stored_token(), "tok-1");
}

TEST_F(OauthSignIn, CancelAndReplace) {
    f->fake.control("oauth", {{"mode", "hold"}});
    auto first = sign_in_async();
    // Waiting for the first page to open fixes the order; otherwise the second thread might start
    // its sign-in first.
    f->opened(1);
    auto second = sign_in_async();
    EXPECT_EQ(first.get(), kCancelled);  // replaced by the newer sign-in
    // The second page shows that the newer sign-in is under way, so the cancel has something to
    // end.
    f->opened(2);
    EXPECT_EQ(f->call("oauth_sign_in_cancel"), (nlohmann::json{{"ok", nullptr}}));
    EXPECT_EQ(second.get(), kCancelled);
    EXPECT_FALSE(f->stored_token());
}

}  // namespace
