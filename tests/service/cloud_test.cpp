// Cloud addresses and the general request routine against the service fake.
#include "service/cloud.h"

#include <gtest/gtest.h>

#include "service/account_records.h"
#include "service/service_fake.h"

using testsupport::run_async;

namespace {

TEST(CloudAddresses, FormEncoding) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a+b@c.d", "a%2Bb%40c.d"}, {"x&y=z#w", "x%26y%3Dz%23w"}, {"two words", "two+words"},
        {"caf\xc3\xa9", "caf%C3%A9"}, {"*-._~/", "*-._%7E%2F"}, {"", ""},
    };
    for (const auto& k : cases) EXPECT_EQ(service::form_encode(k.in), k.out) << k.in;
}

TEST(CloudAddresses, Endpoints) {
    auto id = service::ClientIdentity{service::ClientKind::Cli, "abcdefghijklm"};
    auto url = service::account_status_url(service::Environment::Dev, id, "a+b@c.d");
    EXPECT_EQ(url.rfind("http://localhost:8088/v1/account_status?", 0), 0u);
    for (const char* part : {"client_id=cli", "client_secret=abcdefghijklm", "email=a%2Bb%40c.d"})
        EXPECT_NE(url.find(part), std::string::npos) << url;
    EXPECT_EQ(std::count(url.begin(), url.end(), '&'), 2);
    EXPECT_EQ(service::project_url(service::Environment::Dev, id, "a/b").substr(0, 37), "http://localhost:8088/v1/projects/a/b");
    EXPECT_EQ(service::project_deployment_url(service::Environment::Production, id, "42").rfind("https://", 0), 0u);
    service::UrlBuilder b;
    b.set_scheme("http");
    b.set_host("h");
    EXPECT_EQ(std::move(b).build_url(), "http://h");
    service::UrlBuilder twice;
    twice.set_scheme("http");
    twice.set_host("h");
    twice.add_query_param("k", "1");
    twice.add_query_param("k", "2");
    EXPECT_EQ(std::move(twice).build_url(), "http://h?k=2");
    EXPECT_EQ(service::authorize_url_google("cid", "http://localhost:8000"),
              "https://accounts.google.com/o/oauth2/auth?client_id=cid&redirect_uri=http://localhost:8000"
              "&scope=email%20profile&response_type=code&access_type=offline");
}

class ProjectRequest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fake_ = new testsupport::ServiceFake();
        fake_->use_tls_endpoints();
    }
    static void TearDownTestSuite() {
        delete fake_;
        ::unsetenv("VOREL_PROBE_HOST");
        ::unsetenv("VOREL_CA_BUNDLE");
    }
    void SetUp() override { fake_->control("reset"); }

    static util::Expected<service::BrmAuthorization, service::ErrorResponse> send() {
        http::Request r;
        r.method = http::Method::Post;
        auto b = service::client_url(service::Environment::Dev, service::ClientIdentity::application());
        b.push_path_segment("v1/resend_reset_password_instructions");
        auto url = std::move(b).build_url();
        r.url = fake_->cloud + url.substr(url.find("/v1/"));
        r.body = "email=a%40b";
        return run_async(service::send_project_request<service::BrmAuthorization>(std::move(r)));
    }
    static void raw_fault(int status, const std::string& body) {
        fake_->control("fault", {{"route", "POST v1/resend_reset_password_instructions"}, {"kind", "raw"},
                                 {"status", status}, {"body", body}});
    }

    static inline testsupport::ServiceFake* fake_ = nullptr;
};

TEST_F(ProjectRequest, Outcomes) {
    struct Case {
        int status;
        std::string body;
        int code;  // -1: success
        std::string message;
    } cases[] = {
        {201, R"({"message":"ok"})", -1, ""},
        {204, "", 1, "Parse error."},
        {404, R"({"error_code":2000,"message":"Project not found."})", 2000, "Project not found."},
        {200, "{}", 1, "missing field `message` at line 1 column 2"},
        {500, "<html></html>", 1, "Parse error."},
    };
    for (const auto& k : cases) {
        raw_fault(k.status, k.body);
        auto r = send();
        if (k.code < 0) {
            EXPECT_TRUE(r) << k.body;
            continue;
        }
        ASSERT_FALSE(r) << k.body;
        EXPECT_EQ(static_cast<int>(r.error().error_code), k.code);
        EXPECT_EQ(r.error().message, k.message);
    }
    fake_->control("fault", {{"route", "POST v1/resend_reset_password_instructions"}, {"kind", "drop"}});
    auto dropped = send();
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().message, "Network error. Please check your internet connection and try again.");
}

TEST_F(ProjectRequest, NothingIsSentWithoutAConnection) {
    for (int status : {503, 0}) {
        fake_->control("reset");
        if (status) fake_->control("fault", {{"route", "GET /"}, {"kind", "raw"}, {"status", status}});
        else fake_->control("fault", {{"route", "GET /"}, {"kind", "drop"}});
        auto r = send();
        ASSERT_FALSE(r);
        EXPECT_EQ(static_cast<int>(r.error().error_code), 2);
        EXPECT_EQ(r.error().message, "No internet connection. Please check your network settings and try again.");
        for (const auto& entry : fake_->journal()) EXPECT_NE(entry["origin"], "cloud");
    }
    EXPECT_TRUE(run_async(service::check_internet_connection()));
}

}  // namespace
