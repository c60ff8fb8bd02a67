// The Git credential request's answers and failures, seen through push_repo (the
// credential is asked for before any Git work).
#include "hosted/hosted_fixture.h"

using namespace hostedtest;

// Makes the service answer the credential request wrongly in several ways and compares the whole
// error text push_repo gives back, then looks at the request itself. Both halves use one project
// that is opened but never published.
TEST_F(Hosted, CredentialRequestFailures) {
    auto [path, id] = open_project("cred");
    const std::string prefix = "the git credential request failed: ";
    struct Case {
        std::string what;
        json fault;
        std::string text;
    };
    // The last body places the error at the 7: the opening brace, key and colon take 13
    // characters, the quoted token 20, the comma 1 and the username key with its colon 11, so the
    // 7 is column 46.
    const std::vector<Case> cases = {
        {"empty 200", {{"kind", "raw"}, {"status", 200}, {"body", ""}},
         prefix + "Unexpected response from the server: EOF while parsing a value at line 1 column 0"},
        {"500 with the error record", {{"kind", "status"}, {"status", 500}, {"body", {{"error_code", 0}, {"message", "Git is resting."}}}},
         prefix + "Git is resting."},
        {"401", {{"kind", "status"}, {"status", 401}},
         "Sign in again: " + prefix + "your session has expired, sign in again"},
        {"undecodable body holding the token",
         {{"kind", "raw"}, {"status", 200}, {"body", R"({"git_token":"vgt_secret_in_body","username":7})"}},
         prefix + "Unexpected response from the server: invalid type: integer `7`, expected a string at line 1 column 46"},
    };
    for (const auto& c : cases) {
        json fault = c.fault;
        fault["route"] = "POST git_credentials";
        control("fault", fault);
        EXPECT_EQ(sync("push_repo", path), git_error(c.text)) << c.what;
    }
    EXPECT_EQ(all_logs().find("vgt_secret_in_body"), std::string::npos);
    // None of the failed requests above may have led on to Git.
    EXPECT_TRUE(git_requests().empty());

    // The request is a POST of exactly "{}" with the account token as bearer.
    control("reset-journal");
    // The answer is dropped on purpose, since only the journalled request matters here.
    sync("push_repo", path);
    auto journal = control("journal");
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0]["method"], "POST");
    EXPECT_EQ(journal[0]["path"], "/api/v1/git_credentials");
    EXPECT_EQ(journal[0]["body"], "{}");
    EXPECT_EQ(journal[0]["headers"]["authorization"], "Bearer " + token);
    EXPECT_EQ(journal[0]["headers"]["content-type"], "application/json");
}
