#include "service/error_code.h"

#include <gtest/gtest.h>

#include "util/json_decode.h"


namespace {

using service::ErrorCode;

TEST(ErrorCodes, TextsDifferWhereTheTableSays) {
    EXPECT_STREQ(service::fmt_error_code(ErrorCode::InvalidParams), "Invalid params.");
    EXPECT_EQ(service::error_code_message(ErrorCode::InvalidParams), "Invalid parameters.");
    EXPECT_STREQ(service::fmt_error_code(ErrorCode::UnsupportedRunner), "Runner not supported.");
    EXPECT_EQ(service::error_code_message(ErrorCode::UnsupportedRunner, "de"), "Unsupported runner.");
    EXPECT_STREQ(service::fmt_error_code(ErrorCode::InputError), "Input error");
    EXPECT_EQ(service::error_code_message(ErrorCode::EmailConfirmationFailed), "Email confirmation faile.");
    for (long n : {6L, 99L, 102L, 999L, 1007L, 1999L, 2002L, -1L}) EXPECT_FALSE(service::error_code_from_number(n)) << n;
}

TEST(ErrorResponse, WritesAndDebugs) {
    service::ErrorResponse e{ErrorCode::ProjectNotFound, "Project not found."};
    EXPECT_EQ(e.to_json(), R"({"error_code":2000,"message":"Project not found."})");
    EXPECT_EQ(service::fmt_error_response(e), R"(Error { error_code: ProjectNotFound, message: "Project not found." })");
    EXPECT_EQ(service::fmt_error_response({ErrorCode::Cancel, "a\"b\\c\n"}),
              R"(Error { error_code: Cancel, message: "a\"b\\c\n" })");
}

TEST(ErrorResponse, Reading) {
    constexpr const char* untagged = "data did not match any variant of untagged enum ErrorResponse";
    struct Case {
        const char* text;
        int code;  // -1: refused with the untagged message
    } cases[] = {
        {R"({"error_code": 1000, "message": "Email not found."})", 1000},
        {R"({"message": "x", "error_code": 2001, "extra": true})", 2001},
        {R"({"error_code": 7, "message": "x"})", -1},
        {R"({"error_code": 1007, "message": "x"})", -1},
        {R"({"error_code": "1000", "message": "x"})", -1},
        {R"({"error_code": 1000.0, "message": "x"})", -1},
        {R"({"error_code": 1000})", -1},
        {R"({"error_code": 1000, "message": null})", -1},
        {R"([1000, "x"])", -1},
        {R"({"error_code": 1000, "message": "a", "message": "b"})", -1},
    };
    for (const auto& k : cases) {
        auto r = service::read_error_response(std::string_view(k.text));
        if (k.code >= 0) {
            ASSERT_TRUE(r) << k.text;
            EXPECT_EQ(static_cast<int>(r->error_code), k.code);
        } else {
            ASSERT_FALSE(r) << k.text;
            EXPECT_EQ(r.error().message, untagged) << k.text;
        }
    }
    auto trailing = service::read_error_response(std::string_view(R"({"error_code": 1000, "message": "x"} x)"));
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error().text(), "trailing characters at line 1 column 38");
}

}  // namespace
