// GitHub and GitLab sign-in with the test browser (`curl -L` through GIO) following the
// fake service's redirect to the loopback listener.
#include <future>

#include <gtest/gtest.h>

#include "account_fixture.h"

namespace {

const nlohmann::json kCancelled = {{"err", {{"error_code", 5}, {"message", "Cancelled."}}}};

class OauthSignIn : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VOREL_OAUTH_SIGN_IN_DEADLINE_MS", "20000", 1);
        f = std::make_unique<test::AccountFixture>();
        f->fake.control("seed", {{"email", "a@b.c"}});
    }
    void TearDown() override { ::unsetenv("VOREL_OAUTH_SIGN_IN_DEADLINE_MS"); }
    nlohmann::json sign_in(const char* provider = "github") {
        return f->call("oauth_sign_in", {{"env", "Dev"}, {"provider", provider}});
    }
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
    EXPECT_EQ(opened[0].rfind("http://127.0.0.1:3000/api/v1/auth/gitlab?redirect_uri=http%3A%2F%2F127.0.0.1%3A", 0), 0u)
        << opened[0];
    EXPECT_NE(opened[0].find("%2Fauth%2Fgitlab%2Fcallback"), std::string::npos);
    EXPECT_EQ(f->all_logs().find(r["ok"]["Ready"]["access_token"].get<std::string>()), std::string::npos);
}

TEST_F(OauthSignIn, RefusalsAndMissingTokens) {
    const std::string long_error = std::string(199, 'e') + "\xc3\xa9" + std::string(60, 'x');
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
    f->fake.control("oauth", {{"mode", "wrongpath"}});
    auto r = sign_in();
    EXPECT_EQ(r, (nlohmann::json{{"err", {{"error_code", 2}, {"message", "Sign-in timed out. Please try again."}}}}));
    EXPECT_NE(f->all_logs().find("OAuth callback ignored: it doesn't match the pending sign-in."), std::string::npos);
    EXPECT_EQ(f->call("oauth_sign_in_cancel"), (nlohmann::json{{"ok", nullptr}}));  // nothing pending
}

TEST_F(OauthSignIn, CancelAndReplace) {
    f->fake.control("oauth", {{"mode", "hold"}});
    auto first = sign_in_async();
    f->opened(1);
    auto second = sign_in_async();
    EXPECT_EQ(first.get(), kCancelled);  // replaced by the newer sign-in
    f->opened(2);
    EXPECT_EQ(f->call("oauth_sign_in_cancel"), (nlohmann::json{{"ok", nullptr}}));
    EXPECT_EQ(second.get(), kCancelled);
    EXPECT_FALSE(f->stored_token());
}

}  // namespace
