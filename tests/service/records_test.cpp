// The account and hosted-repository records: both reading forms, refusals, writing.
#include <gtest/gtest.h>

#include "service/account_records.h"
#include "service/hosted_records.h"
#include "util/json_decode.h"

namespace {

template <class T>
std::string refusal(std::string_view text) {
    auto r = util::jdec::decode_text<T>(text);
    return r ? std::string("<read>") : r.error().text();
}

TEST(AccountRecords, Refusals) {
    using service::AccountStatus;
    using service::BrmAuthorization;
    using service::User;
    const std::string user = R"("id":1,"email":"a@b","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z")";
    struct Case {
        std::string got, want;
    } cases[] = {
        {refusal<User>(R"([1,"a@b","2026-01-01T00:00:00Z"])"), "invalid length 3, expected struct User with 4 elements at line 1 column 32"},
        {refusal<User>(R"({"id":2147483648,"email":"a"})"), "invalid value: integer `2147483648`, expected i32 at line 1 column 16"},
        {refusal<User>(R"({"id":1,"email":"a","created_at":5})"), "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 34"},
        {refusal<User>(R"({"id":1,"email":"a","created_at":"2026-01-01T00:00:00"})"), "premature end of input at line 1 column 54"},
        {refusal<User>("{" + user + R"(,"id":2})"), "duplicate field `id` at line 1 column 98"},
        {refusal<User>(R"({"email":"a"})"), "missing field `id` at line 1 column 13"},
        {refusal<AccountStatus>(R"("Ready")"), "invalid type: unit variant, expected struct variant at line 1 column 7"},
        {refusal<AccountStatus>(R"("Gone")"), "unknown variant `Gone`, expected one of `NotFound`, `Ready`, `Incomplete` at line 1 column 6"},
        {refusal<AccountStatus>(R"({"Ready":{}})"), "missing field `access_token` at line 1 column 11"},
        {refusal<AccountStatus>(R"({"Incomplete":{"status":-1}})"), "invalid value: integer `-1`, expected u32 at line 1 column 26"},
        {refusal<BrmAuthorization>(R"({"message":"m","error_code":1008})"), "invalid value: 1008, expected one of: 1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007 at line 1 column 32"},
        {refusal<BrmAuthorization>(R"({"message":"m","user_info":{"id":1,"login":"l","name":null}})"), "invalid type: null, expected a string at line 1 column 58"},
    };
    for (const auto& k : cases) EXPECT_EQ(k.got, k.want);
}

TEST(AccountRecords, ReadsAndWrites) {
    auto ready = util::jdec::decode_text<service::AccountStatus>(R"({"Ready":{"access_token":"t","extra":1}})");
    ASSERT_TRUE(ready);
    EXPECT_EQ(util::jenc::to_text(*ready), R"({"Ready":{"access_token":"t"}})");
    auto nf = util::jdec::decode_text<service::AccountStatus>(R"({"NotFound":null})");
    ASSERT_TRUE(nf);
    EXPECT_EQ(util::jenc::to_text(*nf), R"("NotFound")");
    auto inc = util::jdec::decode_text<service::AccountStatus>(R"({"Incomplete":[42]})");
    ASSERT_TRUE(inc);
    EXPECT_EQ(util::jenc::to_text(*inc), R"({"Incomplete":{"status":42}})");
    EXPECT_NE(refusal<service::AccountStatus>(R"({"Ready":{"access_token":"t"},"x":1})"), "<read>");

    auto signup = util::jdec::decode_text<service::SignupResult>(R"({"message":"ok"})");
    ASSERT_TRUE(signup);
    EXPECT_EQ(util::jenc::to_text(*signup), R"({"code":null,"message":"ok","data":null})");
    auto with_data = util::jdec::decode_text<service::SignupResult>(
        R"({"code":0,"message":"ok","data":{"id":3,"email":"e","created_at":"2026-01-01 10:00:00.5+02:00"}})");
    ASSERT_TRUE(with_data);
    EXPECT_EQ(util::jenc::to_text(*with_data),
              R"({"code":0,"message":"ok","data":{"id":3,"email":"e","created_at":"2026-01-01 10:00:00.5+02:00"}})");

    auto user = util::jdec::decode_text<service::User>(
        R"([7,"a@b","2026-03-01T10:00:00.250+02:00","2026-03-01T10:00:00Z"])");
    ASSERT_TRUE(user);
    EXPECT_EQ(util::jenc::to_text(*user),
              R"({"id":7,"email":"a@b","created_at":"2026-03-01T08:00:00.250Z","updated_at":"2026-03-01T10:00:00Z"})");

    auto brm = util::jdec::decode_text<service::BrmAuthorization>(
        R"({"message":"m","error_code":null,"user_info":{"id":9223372036854775807,"login":"l","name":"n","avatar_url":"a","html_url":"h","email":null,"created_at":"c","updated_at":"u","extra":[1]}})");
    ASSERT_TRUE(brm);
    EXPECT_FALSE(brm->error_code);
    EXPECT_FALSE(brm->user_info->email);
}

TEST(HostedRecords, Repository) {
    const char* forward =
        R"({"id":1,"name":"n","full_name":"o/n","default_branch":"main","is_private":true,"stars_count":-2,)"
        R"("initialized":true,"updated_at":"2026-01-01T02:00:00.123+02:00","web_url":"w","clone_url":"c","extra":{"a":1}})";
    const char* reversed =
        R"({"clone_url":"c","web_url":"w","updated_at":"2026-01-01T00:00:00.123Z","initialized":true,"stars_count":-2,)"
        R"("is_private":true,"kind":null,"default_branch":"main","description":null,"full_name":"o/n","name":"n","id":1})";
    const char* as_array = R"([1,"n","o/n",null,"main",null,true,-2,true,"2026-01-01T00:00:00.123Z","w","c"])";
    const std::string written =
        R"({"id":1,"name":"n","full_name":"o/n","description":null,"default_branch":"main","kind":null,"is_private":true,)"
        R"("stars_count":-2,"initialized":true,"updated_at":"2026-01-01T00:00:00.123Z","web_url":"w","clone_url":"c"})";
    for (const char* text : {forward, reversed, as_array}) {
        auto r = util::jdec::decode_text<service::Repository>(text);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(util::jenc::to_text(*r), written);
    }
    EXPECT_EQ(refusal<service::Repository>(R"({"id":"1"})"), R"(invalid type: string "1", expected i64 at line 1 column 9)");
    EXPECT_EQ(refusal<service::Repository>(R"({"id":9223372036854775808})"),
              "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 25");
    EXPECT_EQ(refusal<service::Repository>(R"({"id":1,"id":1})"), "duplicate field `id` at line 1 column 12");
    EXPECT_EQ(refusal<service::Repository>(
                  R"({"id":1,"name":"n","full_name":"f","default_branch":"m","is_private":true,"stars_count":3,"initialized":true})"),
              "missing field `updated_at` at line 1 column 109");
}

TEST(HostedRecords, BillingCredentialAndCreate) {
    auto billing = util::jdec::decode_text<service::Billing>(
        R"({"plan":"pro","status":"active","entitled_to_cloud":true,"cloud_requests_used":1,"cloud_allowance":9})");
    ASSERT_TRUE(billing);
    EXPECT_EQ(util::jenc::to_text(*billing),
              R"({"plan":"pro","status":"active","entitled_to_cloud":true,"cloud_requests_used":1,"cloud_allowance":9,"current_period_end":null})");
    EXPECT_EQ(refusal<service::Billing>(R"(["pro","active",true,1,9])"),
              "invalid length 5, expected struct Billing with 6 elements at line 1 column 25");
    EXPECT_EQ(refusal<service::BillingUrl>("{}"), "missing field `url` at line 1 column 2");
    EXPECT_EQ(refusal<service::GitCredential>(R"({"git_token":"t","username":"u"})"),
              "missing field `expires_at` at line 1 column 32");
    EXPECT_EQ(refusal<service::GitCredential>(R"("t")"), R"(invalid type: string "t", expected struct GitCredential at line 1 column 3)");
    EXPECT_EQ(util::jenc::to_text(service::RepositoryCreate{"r", false, std::nullopt}), R"({"name":"r","is_private":false})");
}

}  // namespace
