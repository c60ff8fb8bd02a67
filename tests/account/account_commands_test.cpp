// The account commands end to end through the dispatcher, checked in the fake's journal.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "account_fixture.h"

namespace {

// Gives each test a new application and service fake with two seeded accounts. The log check in
// TearDown therefore applies to all tests of this fixture without their asking for it.
class AccountCommands : public ::testing::Test {
protected:
    void SetUp() override {
        f = std::make_unique<test::AccountFixture>();
        f->fake.control("seed", {{"email", "a@b.c"}, {"password", "pw-1"}});
        f->fake.control("seed", {{"email", "new@b.c"}, {"password", "pw-2"}, {"verified", false}});
    }
    void TearDown() override {
        // A fixture that failed to start has already failed the test; there is no log to read.
        if (!f) return;
        // Nothing secret reaches the log, whatever the test did.
        auto logs = f->all_logs();
        // The search runs over the whole joined log, so a value buried in a longer line, such as a
        // URL or a request body, is found as well.
        for (const char* secret : {"pw-1", "pw-2", "vorelcloudcli", "GOCSPX-", "client_secret"})
            EXPECT_EQ(logs.find(secret), std::string::npos) << secret << "\n" << logs;
        for (auto& t : f->fake.control("state")["tokens"]) EXPECT_EQ(logs.find(t.get<std::string>()), std::string::npos);
    }
    // Makes the fake answer the route with exactly this status and body, marked as JSON, in place
    // of its own reply.
    nlohmann::json fault(const std::string& route, int status, const std::string& body) {
        return f->fake.control("fault", {{"route", route}, {"kind", "raw"}, {"status", status}, {"body", body},
                                         {"headers", {{"Content-Type", "application/json"}}}});
    }
    std::unique_ptr<test::AccountFixture> f;
};

TEST_F(AccountCommands, LoginStoresOnlyAReadyToken) {
    auto ready = f->call("login", {{"env", "Dev"}, {"username", "  A@B.c \t"}, {"password", "pw-1"}});
    ASSERT_TRUE(ready.contains("ok")) << ready;
    std::string token = ready["ok"]["Ready"]["access_token"];
    EXPECT_EQ(f->stored_token(), token);
    struct stat st{};
    ASSERT_EQ(::stat(f->account_file().c_str(), &st), 0);
    // The mask drops the file type bits: a regular file with st_mode 0100600 gives 0600, readable
    // and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto sent = f->last_of("product");
    // Parsing the body first makes key order irrelevant, while equality still rejects an extra
    // field such as env.
    EXPECT_EQ(nlohmann::json::parse(sent["body"].get<std::string>()), (nlohmann::json{{"email", "a@b.c"}, {"password", "pw-1"}}));

    // Outcomes that must leave no token behind. The last three replace the service's reply. The
    // same body yields its own 1006 under status 422 but the fixed code 100 under 401, so the
    // status outranks the body. An Incomplete with status 999 is not accepted even under 200 and
    // becomes a parse error.
    struct Case {
        nlohmann::json args;
        int status;  // 0: no fault
        const char* fault_body;
        nlohmann::json expected;
    } cases[] = {
        {{{"env", "Dev"}, {"username", "nobody@b.c"}, {"password", "x"}}, 0, nullptr, {{"ok", "NotFound"}}},
        {{{"env", "Dev"}, {"username", "new@b.c"}, {"password", "pw-2"}}, 0, nullptr, {{"ok", {{"Incomplete", {{"status", 1001}}}}}}},
        {{{"env", "Dev"}, {"username", "a@b.c"}, {"password", "pw-1"}}, 200, R"({"Incomplete":{"status":999}})",
         {{"err", {{"error_code", 1}, {"message", "Parse error."}}}}},
        {{{"env", "Dev"}, {"username", "a@b.c"}, {"password", "pw-1"}}, 422, R"({"error_code":1006,"message":"Wrong."})",
         {{"err", {{"error_code", 1006}, {"message", "Wrong."}}}}},
        {{{"env", "Dev"}, {"username", "a@b.c"}, {"password", "pw-1"}}, 401, R"({"error_code":1006,"message":"Wrong."})",
         {{"err", {{"error_code", 100}, {"message", "Unauthorized access."}}}}},
    };
    // The token file is removed before each case, since the successful login above left one and
    // the check for no stored token would otherwise see that.
    for (auto& k : cases) {
        ::unlink(f->account_file().c_str());
        if (k.status) fault("POST auth/sign_in", k.status, k.fault_body);
        EXPECT_EQ(f->call("login", k.args), k.expected);
        EXPECT_FALSE(f->stored_token());
    }
    // Only the case of the first letter differs from Dev, and that is enough to be refused. The
    // error is a plain string here, not the object with error_code and message that the cases
    // above get.
    auto bad_env = f->call("login", {{"env", "dev"}, {"username", "a@b.c"}, {"password", "pw-1"}});
    EXPECT_TRUE(bad_env["err"].is_string());
}

TEST_F(AccountCommands, SignupSendsTheAddressAsTyped) {
    // Unlike login, signup neither trims nor lowers the address: the spaces and capitals come back
    // in the reply's data.
    auto r = f->call("signup", {{"env", "Dev"}, {"username", " Fresh@B.c "}, {"password", "pw-3"}});
    ASSERT_TRUE(r.contains("ok")) << r;
    EXPECT_EQ(r["ok"]["code"], nullptr);
    EXPECT_EQ(r["ok"]["data"]["email"], " Fresh@B.c ");
    // The same spelling a second time is refused with 1005, which also shows that the first call
    // really created the account.
    auto again = f->call("signup", {{"env", "Dev"}, {"username", " Fresh@B.c "}, {"password", "pw-3"}});
    EXPECT_EQ(again, (nlohmann::json{{"err", {{"error_code", 1005}, {"message", "Email already exists."}}}}));
}

TEST_F(AccountCommands, MeLogoutAndRemoval) {
    std::string token = f->call("login", {{"env", "Dev"}, {"username", "a@b.c"}, {"password", "pw-1"}})["ok"]["Ready"]["access_token"];
    auto me = f->call("me", {{"env", "Dev"}, {"accessToken", token}});
    ASSERT_TRUE(me.contains("ok")) << me;
    EXPECT_EQ(me["ok"]["email"], "a@b.c");
    // The key has to be absent. Comparing me["ok"]["plan"] with null would not show that, because
    // indexing a missing key yields null as well.
    EXPECT_FALSE(me["ok"].contains("plan"));
    EXPECT_EQ(f->call("me", {{"env", "Dev"}, {"accessToken", "expired"}}),
              (nlohmann::json{{"err", {{"error_code", 100}, {"message", "Unauthorized access."}}}}));

    // remove_account keeps the stored token; logout clears it on a refusal and with the service down.
    EXPECT_EQ(f->call("remove_account", {{"env", "Dev"}, {"accessToken", "expired"}})["err"]["error_code"], 100);
    EXPECT_EQ(f->stored_token(), token);
    EXPECT_EQ(f->call("logout", {{"env", "Dev"}, {"accessToken", "expired"}}), (nlohmann::json{{"ok", nullptr}}));
    EXPECT_FALSE(f->stored_token());
    // The refused logout still returned ok, so the reason is looked for in the log.
    EXPECT_NE(f->all_logs().find("Logout request failed: Your session has expired."), std::string::npos);

    // The logout above cleared the token. Without a new login the next check for an empty store
    // would prove nothing.
    f->call("login", {{"env", "Dev"}, {"username", "a@b.c"}, {"password", "pw-1"}});
    // With a count of 2 a second attempt would be dropped as well, so the logout cannot get
    // through by trying again.
    f->fake.control("fault", {{"route", "DELETE auth/sign_out"}, {"kind", "drop"}, {"count", 2}});
    EXPECT_EQ(f->call("logout", {{"env", "Dev"}, {"accessToken", "x"}}), (nlohmann::json{{"ok", nullptr}}));
    EXPECT_FALSE(f->stored_token());
    EXPECT_TRUE(f->call("logout", {{"env", "Dev"}})["err"].is_string());  // argument error: nothing sent

    std::string t2 = f->call("login", {{"env", "Dev"}, {"username", "a@b.c"}, {"password", "pw-1"}})["ok"]["Ready"]["access_token"];
    EXPECT_EQ(f->call("remove_account", {{"env", "Dev"}, {"accessToken", t2}}), (nlohmann::json{{"ok", nullptr}}));
    // A removal that succeeds leaves the file alone too, not just the refused one above; clearing
    // it remains the job of logout.
    EXPECT_EQ(f->stored_token(), t2);
}

// A redirect to another origin never carries a password, a reset token or an e-mail
// there: the request fails and the other origin receives nothing.
TEST_F(AccountCommands, SecretsNeverFollowARedirect) {
    // Both targets lie on origins that the fake itself serves, and each case redirects to the one
    // it did not call. A followed redirect would therefore show up in the journal with "steal" in
    // its path.
    const std::string product = "http://127.0.0.1:3000/api/v1/steal", cloud = "http://localhost:8088/v1/steal";
    // Status 307 and 308 tell a client to repeat the method and the body at the new address, so
    // following one would hand over the password or token. The 302 covers the plain GET.
    struct Case {
        const char* route;
        int status;
        std::string to;
        const char* command;
        nlohmann::json args;
    } cases[] = {
        {"POST auth/sign_in", 307, cloud, "login", {{"env", "Dev"}, {"username", "a@b.c"}, {"password", "pw-1"}}},
        {"POST auth/sign_up", 308, cloud, "signup", {{"env", "Dev"}, {"username", "z@b.c"}, {"password", "pw-3"}}},
        {"POST auth/confirmation/resend", 307, cloud, "resend_email_verification", {{"env", "Dev"}, {"email", "new@b.c"}}},
        {"POST v1/resend_reset_password_instructions", 307, product, "resend_reset_password_instruction",
         {{"env", "Dev"}, {"email", "a@b.c"}}},
        {"PUT v1/users/password", 308, product, "reset_password", {{"env", "Dev"}, {"token", "r-tok"}, {"password", "pw-9"}}},
        {"GET v1/account_status", 302, product, "check_email_oauth", {{"env", "Dev"}, {"email", "a@b.c"}}},
    };
    for (auto& k : cases) {
        f->fake.control("fault", {{"route", k.route}, {"kind", "raw"}, {"status", k.status}, {"headers", {{"Location", k.to}}}});
        auto r = f->call(k.command, k.args);
        EXPECT_TRUE(r.contains("err")) << k.route << " " << r;
        // The journal is searched across all origins rather than just the one that was called,
        // since a followed redirect would land on the other.
        for (auto& e : f->fake.journal()) EXPECT_EQ(e["path"].get<std::string>().find("steal"), std::string::npos) << k.route;
    }
    EXPECT_FALSE(f->stored_token());
}

// A request the server drops on a reused connection is not sent again: a sign-in or a
// sign-out reaches the service once.
TEST_F(AccountCommands, RequestsAreNeverSentTwice) {
    // The comparison binds tighter than the addition, so each entry adds 1 when both method and
    // path match and 0 otherwise.
    auto count = [&](const char* method, const char* path) {
        int n = 0;
        for (auto& e : f->journal_of("product")) n += e["method"] == method && e["path"] == path;
        return n;
    };
    // This login counts as the first sign-in request and leaves a connection open for the next one
    // to reuse.
    std::string token = f->call("login", {{"env", "Dev"}, {"username", "a@b.c"}, {"password", "pw-1"}})["ok"]["Ready"]["access_token"];
    f->fake.control("fault", {{"route", "POST auth/sign_in"}, {"kind", "drop"}});
    EXPECT_EQ(f->call("login", {{"env", "Dev"}, {"username", "a@b.c"}, {"password", "pw-1"}}),
              (nlohmann::json{{"err", {{"error_code", 2}, {"message", "Network error. Please check your internet connection and try again."}}}}));
    // One request from the login that worked and one from the dropped attempt. A silent resend
    // would make it 3.
    EXPECT_EQ(count("POST", "/api/v1/auth/sign_in"), 2);
    // The drop closed the earlier connection. This call opens another and leaves it idle, so the
    // sign-out below again meets the drop on a reused connection, the situation in which a client
    // might resend.
    ASSERT_TRUE(f->call("me", {{"env", "Dev"}, {"accessToken", token}}).contains("ok"));  // an idle connection again
    f->fake.control("fault", {{"route", "DELETE auth/sign_out"}, {"kind", "drop"}});
    EXPECT_EQ(f->call("logout", {{"env", "Dev"}, {"accessToken", token}}), (nlohmann::json{{"ok", nullptr}}));
    // The logout reported ok although its request was dropped, so the count is what shows that it
    // went out once and was not repeated.
    EXPECT_EQ(count("DELETE", "/api/v1/auth/sign_out"), 1);
    EXPECT_NE(f->all_logs().find("connection closed before a reply"), std::string::npos);
}

TEST_F(AccountCommands, VerificationResend) {
    // Here the address is trimmed and lowered, as for login and unlike signup.
    EXPECT_EQ(f->call("resend_email_verification", {{"env", "Dev"}, {"email", " NEW@b.C "}}), (nlohmann::json{{"ok", nullptr}}));
    auto sent = f->last_of("product");
    // The body is compared as text, so a further field or a stray space would fail the test.
    EXPECT_EQ(sent["body"], R"({"email":"new@b.c"})");
    EXPECT_FALSE(sent["headers"].contains("authorization"));
    // An address without an account gets the service's code 1000 instead of a silent ok.
    EXPECT_EQ(f->call("resend_email_verification", {{"env", "Dev"}, {"email", "none@b.c"}})["err"]["error_code"], 1000);
}

TEST_F(AccountCommands, AccountStatusMatrix) {
    const nlohmann::json unauthorized = {{"err", {{"error_code", 100}, {"message", "Unauthorized access."}}}};
    auto ready = f->call("check_email_oauth", {{"env", "Dev"}, {"email", "a@b.c"}});
    ASSERT_TRUE(ready["ok"].contains("Ready")) << ready;
    EXPECT_EQ(f->call("check_email_oauth", {{"env", "Dev"}, {"email", "new@b.c"}}),
              (nlohmann::json{{"ok", {{"Incomplete", {{"status", 1001}}}}}}));
    // Left unescaped, the plus would be read as a space, the ampersand would start another
    // parameter and the hash would cut off the rest as a fragment.
    EXPECT_EQ(f->call("check_email_oauth", {{"env", "Dev"}, {"email", "x+y&z#@b.c"}}), (nlohmann::json{{"ok", "NotFound"}}));
    EXPECT_EQ(f->last_of("cloud")["query"]["email"], "x+y&z#@b.c");
    // The decoded value could look right by luck, so the raw query is checked too: + becomes %2B,
    // & becomes %26, # becomes %23 and @ becomes %40.
    EXPECT_NE(f->last_of("cloud")["rawQuery"].get<std::string>().find("email=x%2By%26z%23%40b.c"), std::string::npos);
    // How status and body combine. A 200 that brings no token header means NotFound, whatever its
    // body. A 422 counts as Incomplete for a code such as 1007, but not for 1008 or null. Code
    // 1001, which the unverified account above reports as Incomplete, gives Unauthorized under
    // 401, and a 201 is no success either.
    struct Case {
        int status;
        std::string body;
        nlohmann::json expected;
    } cases[] = {
        {200, "not json", {{"ok", "NotFound"}}},
        {401, R"({"message":"m","error_code":1001})", unauthorized},
        {201, "{}", unauthorized},
        {422, R"({"message":"m","error_code":null})", unauthorized},
        {422, R"({"message":"m","error_code":1008})", unauthorized},
        {422, R"({"message":"m","error_code":1007})", {{"ok", {{"Incomplete", {{"status", 1007}}}}}}},
    };
    for (auto& k : cases) {
        fault("GET v1/account_status", k.status, k.body);
        EXPECT_EQ(f->call("check_email_oauth", {{"env", "Dev"}, {"email", "a@b.c"}}), k.expected) << k.status << k.body;
    }
    // The token comes from the Authorization header of the reply. Its value is handed on whole,
    // with the Bearer prefix and the inner space, and no body is needed.
    f->fake.control("fault", {{"route", "GET v1/account_status"}, {"kind", "raw"}, {"status", 200},
                              {"headers", {{"Authorization", "Bearer tok en"}}}});
    EXPECT_EQ(f->call("check_email_oauth", {{"env", "Dev"}, {"email", "a@b.c"}}),
              (nlohmann::json{{"ok", {{"Ready", {{"access_token", "Bearer tok en"}}}}}}));
}

TEST_F(AccountCommands, PasswordReset) {
    EXPECT_EQ(f->call("resend_reset_password_instruction", {{"env", "Dev"}, {"email", "a@b.c"}}), (nlohmann::json{{"ok", nullptr}}));
    auto sent = f->last_of("cloud");
    // This service takes form encoding rather than JSON, so the @ arrives as %40.
    EXPECT_EQ(sent["body"], "email=a%40b.c");
    EXPECT_EQ(sent["headers"]["user-agent"], "cli");
    // The fake keys its reset tokens by the token itself. Only one instruction was requested, so
    // the first key is the token that belongs to it.
    std::string reset_token = f->fake.control("state")["resetTokens"].begin().key();

    auto bad = f->call("reset_password", {{"env", "Dev"}, {"token", "wrong"}, {"password", "pw-new"}});
    EXPECT_EQ(bad, (nlohmann::json{{"err", {{"error_code", 100}, {"message", "Unauthorized access."}}}}));
    auto ok = f->call("reset_password", {{"env", "Dev"}, {"token", reset_token}, {"password", "pw-new"}});
    EXPECT_EQ(ok, (nlohmann::json{{"ok", {{"code", nullptr}, {"message", "Password updated."}}}}));
    auto put = f->last_of("cloud");
    EXPECT_EQ(put["method"], "PUT");
    // The command takes a single password; the confirmation field the service expects is filled
    // from the same value.
    EXPECT_EQ(nlohmann::json::parse(put["body"].get<std::string>())["user"]["password_confirmation"], "pw-new");
    // Signing in with the new password shows that the change took effect, beyond the reply saying
    // so.
    EXPECT_TRUE(f->call("login", {{"env", "Dev"}, {"username", "a@b.c"}, {"password", "pw-new"}})["ok"].contains("Ready"));

    // The probe down: nothing is sent to the cloud.
    auto before = f->journal_of("cloud").size();
    // The probe does get an answer here, but a 503 counts as being offline just as silence would.
    f->fake.control("fault", {{"route", "GET /"}, {"kind", "raw"}, {"status", 503}});
    EXPECT_EQ(f->call("resend_reset_password_instruction", {{"env", "Dev"}, {"email", "a@b.c"}})["err"]["error_code"], 100);
    EXPECT_EQ(f->journal_of("cloud").size(), before);
    EXPECT_NE(f->all_logs().find("No internet connection available"), std::string::npos);
}

TEST_F(AccountCommands, Billing) {
    EXPECT_EQ(f->call("billing_status", {{"env", "Dev"}}), (nlohmann::json{{"err", "Sign in to view billing."}}));
    // The sign-in check comes before the plan check: gold is not reported as unknown while nobody
    // is signed in.
    EXPECT_EQ(f->call("start_billing_checkout", {{"env", "Dev"}, {"plan", "gold"}}), (nlohmann::json{{"err", "Sign in to upgrade."}}));
    f->call("login", {{"env", "Dev"}, {"username", "a@b.c"}, {"password", "pw-1"}});
    auto billing = f->call("billing_status", {{"env", "Dev"}});
    EXPECT_EQ(billing["ok"]["current_period_end"], "2026-12-31T22:00:00Z") << billing;
    EXPECT_EQ(f->call("start_billing_checkout", {{"env", "Dev"}, {"plan", "Team"}}), (nlohmann::json{{"err", "Unknown plan 'Team'."}}));
    // A number is refused while the arguments are read, so it does not reach the comparison of
    // plan names.
    EXPECT_TRUE(f->call("start_billing_checkout", {{"env", "Dev"}, {"plan", 3}})["err"].is_string());
    // A null plan is allowed and goes out as "pro", as the request body below shows.
    EXPECT_EQ(f->call("start_billing_checkout", {{"env", "Dev"}, {"plan", nullptr}}), (nlohmann::json{{"ok", nullptr}}));
    EXPECT_EQ(nlohmann::json::parse(f->last_of("product")["body"].get<std::string>())["plan"], "pro");
    // The browser handler is a separate process, so its record is polled rather than read once.
    // Exactly one address also means that the refused checkouts above opened nothing.
    auto opened = f->opened(1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "https://checkout.invalid/pro?session=s1");

    fault("GET billing", 401, "{}");
    EXPECT_EQ(f->call("billing_status", {{"env", "Dev"}}),
              (nlohmann::json{{"err", "Billing is unavailable: your session has expired, sign in again"}}));
}

TEST_F(AccountCommands, GoogleExchangeAndProfile) {
    f->fake.control("google-code", {{"code", "c-1"}, {"email", "g@b.c"}});
    auto url = f->call("get_consent_url", {{"redirectUri", "http://localhost:8000"}});
    std::string consent = url["ok"];
    EXPECT_NE(consent.find("redirect_uri=http%3A%2F%2Flocalhost%3A8000"), std::string::npos) << consent;
    EXPECT_NE(consent.find("&state="), std::string::npos);

    auto token = f->call("get_token", {{"oauthRedirect", {{"code", "c-1"}, {"scope", "email"}, {"authuser", 0}, {"prompt", "consent"}}}});
    ASSERT_TRUE(token.contains("ok")) << token;
    EXPECT_EQ(token["ok"]["refresh_token"], nullptr);
    // get_token is not given the redirect address, yet its request carries the one passed to
    // get_consent_url. The consent call therefore has to come first.
    EXPECT_EQ(nlohmann::json::parse(f->last_of("tls")["body"].get<std::string>())["redirect_uri"], "http://localhost:8000");
    auto profile = f->call("get_profile", {{"accessToken", token["ok"]["access_token"]}});
    EXPECT_EQ(profile["ok"]["email"], "g@b.c") << profile;
    EXPECT_FALSE(profile["ok"].contains("locale"));
    // The same argument as an array, with null in its first two places, is refused with 101
    // instead of being sent on as an exchange.
    EXPECT_EQ(f->call("get_token", {{"oauthRedirect", nlohmann::json::array({nullptr, nullptr, 0, "p"})}})["err"],
              (nlohmann::json{{"error_code", 101}, {"message", "Invalid parameters."}}));
    EXPECT_EQ(f->call("get_profile", {{"accessToken", "nope"}})["err"]["error_code"], 100);
}

// The redirect address names "localhost", which a hosts file may resolve to ::1 before
// 127.0.0.1: a local process listening on [::1] of the listener's port must never get
// the redirect. The browser resolves through such a hosts file in a mount namespace of
// its own (root only). Runs before the test below, whose listeners keep 8001 to 8003.
TEST_F(AccountCommands, GoogleListenerAnswersWhereLocalhostPoints) {
    // Being root is not always enough, for instance in a restricted container, so a throwaway
    // unshare is tried as well.
    if (::geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "a mount namespace needs root";
    // Non-blocking, so that the accept at the end returns at once when nobody has connected
    // instead of hanging the test.
    int squatter = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int one = 1;
    ::setsockopt(squatter, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    sa.sin6_port = htons(8000);
    if (::bind(squatter, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(squatter, 16) != 0) {
        ::close(squatter);
        GTEST_SKIP() << "no IPv6 on the loopback device";
    }
    // 8000 is free on 127.0.0.1 alone: taken.
    auto started = f->call("start_server");
    ASSERT_EQ(started, (nlohmann::json{{"ok", 8001}}));
    const std::string port = std::to_string(started["ok"].get<int>());
    const std::string consent = f->call("get_consent_url", {{"redirectUri", "http://localhost:" + port}})["ok"];
    // "&state=" is 7 characters long, so the value starts 7 past the match. It runs to the end of
    // the address, which relies on state being the last parameter.
    const std::string state = consent.substr(consent.find("&state=") + 7);

    testsupport::ScopedTempDir dir("vorel-hosts");
    // The order matters: ::1 is listed first so that localhost leads the browser there before
    // 127.0.0.1.
    std::ofstream(dir.path() / "hosts") << "::1 localhost\n127.0.0.1 localhost\n";
    // The script prints the remote address, a space and the page, for example "::1 " followed by
    // the HTML. A timeout or an error prints a different beginning and so fails the check on the
    // first four characters.
    std::ofstream(dir.path() / "browser.js")
        << "const http = require('http');\n"
           "const req = http.get({host: 'localhost', port: " << port << ", path: '/?state=" << state
        << "&code=c&authuser=0&prompt=none'}, (res) => {\n"
           "  const from = res.socket.remoteAddress; let body = '';\n"
           "  res.on('data', (d) => body += d); res.on('end', () => console.log(from + ' ' + body));\n"
           "});\n"
           "req.setTimeout(10000, () => { console.log('timeout'); req.destroy(); });\n"
           "req.on('error', (e) => console.log('error ' + e.message));\n";
    // sh -c assigns the first argument after the script to $0 and the second to $1, here the hosts
    // file and the browser script. The bind mount exists only inside the new namespace, so the
    // machine's own /etc/hosts stays as it is.
    const std::string cmd = "unshare -m sh -c 'mount --bind \"$0\" /etc/hosts && exec node \"$1\"' '" +
                            (dir.path() / "hosts").string() + "' '" + (dir.path() / "browser.js").string() + "'";
    std::string out;
    if (FILE* pipe = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        // The buffer has no terminating zero, so exactly the n bytes read are appended; a read of
        // 0 ends the loop.
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
        ::pclose(pipe);
    }
    // The browser went to ::1 first, and found the listener there.
    EXPECT_EQ(out.substr(0, 4), "::1 ") << out;
    EXPECT_NE(out.find("<h1>Done!</h1>"), std::string::npos) << out;
    EXPECT_LT(::accept(squatter, nullptr, nullptr), 0);  // nothing reached the other process
    ::close(squatter);
}

TEST_F(AccountCommands, GoogleListenerPorts) {
    // 8000 held by another socket: the next free port of the four.
    int held = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(8000);
    // Binding is enough to occupy the port; the socket does not need to listen.
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // Each started listener keeps its port, so every call moves on by one: 8001, 8002, 8003. With
    // 8000 held here, the fourth call finds none of the four free and reports the system's error.
    EXPECT_EQ(f->call("start_server"), (nlohmann::json{{"ok", 8001}}));
    EXPECT_EQ(f->call("start_server"), (nlohmann::json{{"ok", 8002}}));
    EXPECT_EQ(f->call("start_server"), (nlohmann::json{{"ok", 8003}}));
    EXPECT_EQ(f->call("start_server"), (nlohmann::json{{"err", "Address already in use (os error 98)"}}));
    ::close(held);
}

}  // namespace
