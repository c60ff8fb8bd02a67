// The Vorel and Velt sign-ins against the loopback fixture (oauth2-mock-server for the
// product service's authorize and token routes with their S256 check, /api/v1/user
// beside it, and the Velt connect, token and models routes). `curl -L` stands in for
// the browser; hostile requests reach the callback listener over raw sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "ax_acp/agent/connection.h"
#include "ax_acp/agent/cancel.h"
#include "support.h"
#include "http/accept_guard.h"
#include "runtime/background.h"
#include "support/descriptors_exhausted.h"
#include "support/peer_process.h"
#include "support/raw_exchange.h"
#include "vorel_agent/common/browser.h"
#include "vorel_agent/common/callback_wait.h"
#include "vorel_agent/velt/browser_auth.h"
#include "vorel_agent/velt/profile.h"
#include "vorel_agent/vorel/browser_auth.h"
#include "vorel_agent/vorel/credentials.h"
#include "vorel_agent/vorel/profile.h"

namespace {

using namespace provtest;
namespace fs = std::filesystem;
namespace vv = vorel_agent::vorel;
namespace vt = vorel_agent::velt;

using testsupport::raw_exchange;

// Returns the whole reply as text; the callback test relies on getting an empty string once the
// listener on that port has closed.
std::string get(std::uint16_t port, const std::string& target) {
    return raw_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// Starts a service process for each test, points the Vorel and Velt settings at it and at a
// temporary directory, and replaces the browser by a curl fetch. The recorded addresses tell a
// test whether a sign-in used the browser or reused stored credentials.
class SignInFixture : public ::testing::Test {
protected:
    void SetUp() override {
        peer = std::make_unique<testsupport::PeerProcess>(
            std::vector<std::string>{"node", (source_dir() / "tests/peers/providers/sign_in_fixture.mjs").string()});
        origin = "http://127.0.0.1:" + peer->first_line();
        env.set("VOREL_API_URL", origin);
        env.set("VOREL_CONFIG_DIR", (dir / "vorel").string());
        env.set("VELT_CODE_DATA_DIR", (dir / "veltcode").string());
        // The extra slashes here and on the next line are input for the address building: the Velt
        // test expects origin plus /connect and /v1/cli/token, with no doubled slash.
        env.set("VELT_WEB_URL", origin + "//");
        env.set("VELT_CODE_BASE_URL", origin + "/v1/");
        env.set("VOREL_SIGN_IN_WAIT_S", "20");
        // A key or provider left in the environment could count as an existing sign-in and skip
        // the browser.
        for (const char* v : {"VELT_API_KEY", "OPENAI_API_KEY", "VELT_CODE_PROVIDER", "VELT_BASE_URL", "VELT_CODE_MODEL"}) {
            env.set(v, std::nullopt);
        }
        use_curl_browser();
    }
    // The launcher is set outside the fixture object but captures this, so it has to be replaced
    // before the object goes away.
    void TearDown() override { vorel_agent::set_browser_launcher({}); }

    // The system browser: records the address and fetches it with curl -L.
    void use_curl_browser() {
        vorel_agent::set_browser_launcher([this](const std::string& url, std::function<void(bool)> done) {
            {
                std::lock_guard lock(mu);
                opened.push_back(url);
            }
            // The fetch follows the redirects to the callback listener and ends once the sign-in
            // has answered it, so it gets its own thread; waiting here would hold up the sign-in
            // it depends on. The thread outlives this call and so copies the address.
            std::thread([url] {
                // The single quotes keep the shell from taking the & between query parameters as a
                // command separator.
                const std::string cmd = "curl -sL --max-time 20 -o /dev/null '" + url + "'";
                (void)std::system(cmd.c_str());
            }).detach();
            done(true);
        });
    }
    // Changes how the fixture answers from now on. The exchange is over before this returns, so
    // the next sign-in meets the new setting.
    void control(const std::string& json) {
        const std::string port = peer->first_line();
        raw_exchange(static_cast<std::uint16_t>(std::stoi(port)),
                     "POST /control HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nConnection: close\r\n"
                     "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json);
    }
    std::vector<std::string> opened_urls() {
        std::lock_guard lock(mu);
        return opened;
    }

    TempDir dir;
    EnvGuard env;
    std::unique_ptr<testsupport::PeerProcess> peer;
    std::string origin;
    std::mutex mu;
    std::vector<std::string> opened;
};

TEST_F(SignInFixture, VorelSignsInThroughTheBrowser) {
    LogCapture log;
    vv::VorelSignIn auth;
    // An empty context has no client to ask, so the sign-in takes the browser route; authenticate
    // returns nullopt on success and an error otherwise.
    auto failed = testsupport::run_async(auth.authenticate({}));
    ASSERT_EQ(failed, std::nullopt) << failed->message;
    auto creds = vv::load_credentials();
    ASSERT_TRUE(creds);
    EXPECT_FALSE(creds->access_token.empty());
    EXPECT_EQ(creds->email, "dev@example.com");
    ASSERT_EQ(opened_urls().size(), 1u);
    const std::string url = opened_urls()[0];
    // The callback port, state and challenge are not known beforehand, so the address is checked
    // in three pieces around them: up to the port, between port and state, and the end.
    EXPECT_TRUE(url.starts_with(origin + "/oauth/authorize?response_type=code&client_id=vorel-code-cli&redirect_uri="
                                         "http%3A%2F%2F127.0.0.1%3A"));
    EXPECT_NE(url.find("%2Fcallback&scope=user%3Aread%20code%3Aagent&state="), std::string::npos);
    EXPECT_TRUE(url.ends_with("&code_challenge_method=S256"));
    // The address is logged without its query (state and challenge stay out of logs).
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "INFO vorel_agent::auth: authenticate: opening the browser at " + origin + "/oauth/authorize"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO vorel_agent::auth: authenticate: signed in as dev@example.com"),
              lines.end());
    for (const auto& l : lines) EXPECT_EQ(l.find(creds->access_token), std::string::npos) << l;

    // Stored token accepted: no browser; refused (401): a new sign-in without warning.
    LogCapture again;
    ASSERT_EQ(testsupport::run_async(auth.authenticate({})), std::nullopt);
    EXPECT_EQ(opened_urls().size(), 1u);
    EXPECT_EQ(again.lines(), (std::vector<std::string>{"INFO vorel_agent::auth: authenticate: the stored session is still valid"}));
    // From here the fixture refuses the stored token; the browser count going from 1 to 2 shows a
    // full new sign-in.
    control(R"({"user":"401"})");
    ASSERT_EQ(testsupport::run_async(auth.authenticate({})), std::nullopt);
    EXPECT_EQ(opened_urls().size(), 2u);
}

TEST_F(SignInFixture, VorelFailuresNameTheirCause) {
    // A verifier that does not match the challenge fails the mock's S256 check.
    auto s = vv::begin_browser_sign_in();
    ASSERT_TRUE(s.listener);
    // The address already carries the challenge of the old verifier; swapping the verifier
    // afterwards makes the token request send one that does not hash to it.
    s.verifier = vorel_agent::random_token();
    const std::string url = s.sign_in_url;
    // begin and finish are called directly, without the launcher, so the test fetches the address
    // itself; finish then waits for the callback this fetch leads to.
    std::thread([url] { (void)std::system(("curl -sL --max-time 20 -o /dev/null '" + url + "'").c_str()); }).detach();
    auto r = testsupport::run_async(vv::finish_browser_sign_in(std::move(s)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "sign-in failed: code_verifier provided does not match code_challenge");
    EXPECT_EQ(vv::load_credentials(), std::nullopt);

    // An unreachable check warns, then signs in; no browser gives the time-out text.
    vv::save_credentials({"stale", std::nullopt});
    // Nothing is expected to listen on port 9, so checking the stored token fails to connect,
    // which is no verdict on the token itself.
    env.set("VOREL_API_URL", "http://127.0.0.1:9");
    env.set("VOREL_SIGN_IN_WAIT_S", "0.3");
    vorel_agent::set_browser_launcher({});
    LogCapture log;
    auto err = testsupport::run_async(vv::VorelSignIn().authenticate({}));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code, -32603);
    EXPECT_EQ(err->message,
              "Sign-in did not complete (timed out waiting for the browser). Try again, or create an account at "
              "https://vorel.dev.");
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("WARN vorel_agent::auth: authenticate: could not verify the stored session (error "
                                     "trying to connect"))
        << lines[0];
    EXPECT_EQ(lines[2], "WARN vorel_agent::auth: authenticate: no browser could be launched");
}

// Each row sends the strays and the harmless callbacks first, then the request that ends the wait.
// That the last one still gets its own outcome shows that none of the earlier ones ended it.
TEST_F(SignInFixture, CallbackListenerTakesOnlyTheAnswer) {
    using vorel_agent::CallbackRules;
    // Requests that must not end the wait: a GET of "/callback" without an answer gets
    // the "Nothing to do here" page, anything else a plain 404.
    const std::vector<std::string> strays = {
        "GET /favicon.ico HTTP/1.1",
        "GET /x?code=c&state=S HTTP/1.1",
        "GET /cb?code=c&state=T HTTP/1.1",
        "POST /callback?error=x&state=S HTTP/1.1",
        "POST /callback?code=c&state=S HTTP/1.1",
        "HEAD /callback?code=c&state=S HTTP/1.1",
        "get /callback?code=c&state=S HTTP/1.1",
        "GET http://127.0.0.1/callback?code=c&state=S HTTP/1.1",
        "\x16\x03\x01\x02\x00\x01",
        "GET",
    };
    struct Row {
        bool velt;
        std::vector<std::string> nothing;  // GETs of "/callback" that get the "Nothing to do here" page
        std::string last;                  // the request that ends it
        std::string outcome;               // code, or the error text
        std::string page;                  // title of the page `last` gets
    };
    // In the first row c%2B1+x decodes to "c+1 x": %2B is a plus sign and a bare plus a space.
    // Where the code appears twice, the last value, w, wins. A bare /callback is harmless for
    // Vorel but a mismatch for Velt, and a wrong state ends the wait when a code comes with it,
    // not without one.
    const std::vector<Row> rows = {
        {false, {"/callback?state=S", "/callback?state=T", "/callback"}, "/callback?code=c%2B1+x&state=S", "code c+1 x", ""},
        {false, {}, "/callback?error=%3Cb%3Eno%3C%2Fb%3E&state=S", "sign-in was declined (<b>no</b>)", "Sign-in cancelled"},
        {false, {}, "/callback?code=c&state=T", "the sign-in response did not match this request", "Sign-in didn't match"},
        {true, {"/callback?state=S"}, "/callback?code=v&state=S&code=w", "code w", ""},
        {true, {}, "/callback", "the sign-in response did not match this request", "Sign-in didn't match"},
    };
    for (const auto& r : rows) {
        // The listener is closed when its wait ends, so each row binds a new one.
        auto listener = vorel_agent::bind_callback_listener();
        ASSERT_TRUE(listener);
        const auto port = vorel_agent::listener_port(**listener);
        CallbackRules rules{r.velt ? "Velt Code" : "Vorel Code", "t", "AAAA", r.velt, r.velt};
        auto wait = vorel_agent::start_callback_wait(*listener, "S", std::chrono::seconds(10), rules);
        for (const auto& line : strays) {
            const std::string reply = raw_exchange(port, line + "\r\nHost: 127.0.0.1\r\n\r\n");
            EXPECT_EQ(reply, testsupport::kListenerNotFound) << line;
        }
        for (const auto& b : r.nothing) {
            const std::string reply = get(port, b);
            EXPECT_NE(reply.find("<h1>Nothing to do here</h1>"), std::string::npos) << b;
        }
        // A request that carries the code gets its page only once it is answered.
        auto pending_reply = std::async(std::launch::async, [&] { return get(port, r.last); });
        auto ended = [&]() -> asio::awaitable<void> { co_await wait->ended(); };
        testsupport::run_async(ended());
        // Called after ended, because before that it returns an error of its own. It gives the
        // code with the browser's open connection, or the reason for the failure.
        auto got = wait->take();
        // Has to come before pending_reply.get(), which would otherwise block on a page not yet
        // sent. After a failure there is nothing to answer, as the listener sends that page
        // itself.
        if (got) got->browser->answer("Signed in", "You can close this tab.");
        const std::string reply = pending_reply.get();
        if (got) {
            EXPECT_EQ("code " + got->code, r.outcome);
            EXPECT_NE(reply.find("<h1>Signed in</h1>\n<p>You can close this tab.</p>"), std::string::npos) << reply;
        } else {
            EXPECT_EQ(got.error(), r.outcome);
            EXPECT_NE(reply.find("<h1>" + r.page + "</h1>"), std::string::npos) << reply;
            EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"));
        }
        // The listener is closed whatever the ending.
        EXPECT_EQ(get(port, "/callback?code=c&state=S"), "");
    }
}

// The request line splits at any white space, as a browser or a hand-typed request
// may separate its pieces.
TEST_F(SignInFixture, RequestLinePiecesSplitAtEveryWhiteSpace) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
        {"GET /x HTTP/1.1", {"GET", "/x", "HTTP/1.1"}},
        {"  GET\t\t/x  ", {"GET", "/x"}},
        {"GET\v/x\fHTTP/1.1", {"GET", "/x", "HTTP/1.1"}},
        {"GET\u00a0/x", {"GET", "/x"}},
        {"GET\u3000/x\u2003y", {"GET", "/x", "y"}},
        {"GET/x", {"GET/x"}},
        {" \t", {}},
    };
    for (const auto& [line, expected] : rows) {
        const auto got = vorel_agent::split_white_space(line);
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), expected) << line;
    }
    auto listener = vorel_agent::bind_callback_listener();
    ASSERT_TRUE(listener);
    const auto port = vorel_agent::listener_port(**listener);
    auto wait = vorel_agent::start_callback_wait(*listener, "S", std::chrono::seconds(10),
                                                 {"Vorel Code", "t", "AAAA", false, false});
    // The same rule seen from outside: vertical tabs stand between method, target and version, and
    // the listener still finds the code.
    auto reply = std::async(std::launch::async,
                            [&] { return raw_exchange(port, "GET\v/callback?code=k&state=S\vHTTP/1.1\r\n\r\n"); });
    auto ended = [&]() -> asio::awaitable<void> { co_await wait->ended(); };
    testsupport::run_async(ended());
    auto got = wait->take();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->code, "k");
    got->browser->answer("Signed in", "");
    EXPECT_NE(reply.get().find("<h1>Signed in</h1>"), std::string::npos);
}

TEST_F(SignInFixture, SilentAndFloodingConnectionsDoNotEndTheWait) {
    auto listener = vorel_agent::bind_callback_listener();
    ASSERT_TRUE(listener);
    const auto port = vorel_agent::listener_port(**listener);
    // The silent connection and the unended binary request below each hold the listener
    // for its read limit (5 s) before the callback is served: the wait's own limit leaves
    // room for a machine with busy cores.
    auto wait = vorel_agent::start_callback_wait(*listener, "S", std::chrono::seconds(60),
                                                 {"Vorel Code", "t", "AAAA", false, false});
    // A connection that never sends is cut after the read limit; a request whose
    // body is never read still gets its whole page (no reset).
    int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Closing a TCP socket with unread input can make the kernel send a reset and lose the page on
    // its way; checking the end of the page shows that it arrived whole.
    const std::string flood = "GET /callback HTTP/1.1\r\nHost: x\r\n" + std::string(200000, 'a') + "\r\n\r\n";
    const std::string flood_reply = raw_exchange(port, flood);
    EXPECT_NE(flood_reply.find("Nothing to do here"), std::string::npos);
    EXPECT_TRUE(flood_reply.ends_with("</html>\n"));
    // The length is given because the string starts with a zero byte, where a plain C string would
    // end. The literal has 9 bytes and 8 are taken, which drops the newline and leaves the request
    // line unended.
    const std::string binary = std::string("\x00\xff\xfe GET\r\n", 8);
    EXPECT_NE(raw_exchange(port, binary).find("Nothing to do here"), std::string::npos);  // a read error
    auto last = std::async(std::launch::async, [&] { return get(port, "/callback?code=k&state=S"); });
    auto ended = [&]() -> asio::awaitable<void> { co_await wait->ended(); };
    testsupport::run_async(ended());
    auto got = wait->take();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->code, "k");
    got->browser->answer("x", "");
    EXPECT_NE(last.get().find("<h1>x</h1>"), std::string::npos);
    ::close(silent);
}

// Replies still draining count among a few dozen held connections, and running out of
// descriptors pauses the wait instead of ending the sign-in.
TEST_F(SignInFixture, ReplyFloodsAndADescriptorShortageDoNotEndTheWait) {
    auto listener = vorel_agent::bind_callback_listener();
    ASSERT_TRUE(listener);
    const auto port = vorel_agent::listener_port(**listener);
    auto wait = vorel_agent::start_callback_wait(*listener, "S", std::chrono::seconds(60),
                                                 {"Vorel Code", "t", "AAAA", false, false});
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // True when the connection is made and the whole request is sent. The descriptor stays open
    // for the caller, and MSG_NOSIGNAL turns a closed peer into a failed send instead of a
    // SIGPIPE.
    auto send_to_listener = [&](int fd, const std::string& target) {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
               ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    };
    // Reads until the listener ends its sending side or an error occurs; the descriptor is left
    // open, so a draining reply still has its peer.
    auto read_to_end = [](int fd) {
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
        return out;
    };

    // Each stray gets its 404 and is then drained for a while, its sender still there.
    const int before = testsupport::DescriptorsExhausted::open_count();
    std::vector<int> strays(200);
    for (int& fd : strays) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_TRUE(send_to_listener(fd, "/favicon.ico"));
    }
    for (int fd : strays) EXPECT_EQ(read_to_end(fd), testsupport::kListenerNotFound);
    // Both ends of the connections belong to this process, so the growth less the 200 client ends
    // is what the listener still holds: with 20 open before and 250 now, 250 - 20 - 200 = 30.
    const int held = testsupport::DescriptorsExhausted::open_count() - before - static_cast<int>(strays.size());
    EXPECT_LE(held, static_cast<int>(http::kMaxHeldConnections)) << held;
    for (int fd : strays) ::close(fd);

    // Opened before the descriptors run out, because a new socket could not be created under the
    // pressure.
    const int browser = ::socket(AF_INET, SOCK_STREAM, 0);
    {
        testsupport::DescriptorsExhausted pressure;
        ASSERT_TRUE(pressure.ok());
        // connect succeeds without an accept: the kernel completes the handshake and queues the
        // connection, and the request waits there while the listener has no descriptor for it.
        ASSERT_TRUE(send_to_listener(browser, "/callback?code=k&state=S"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // The wait is still running, so take reports that instead of a code, and it uses nothing
        // up: the later take still gets the code.
        auto early = wait->take();
        ASSERT_FALSE(early);
        EXPECT_EQ(early.error(), "the sign-in wait has not ended");
    }
    // The pressure ended with its block, so the queued request can now be accepted.
    auto ended = [&]() -> asio::awaitable<void> { co_await wait->ended(); };
    testsupport::run_async(ended());
    auto got = wait->take();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->code, "k");
    got->browser->answer("Signed in", "");
    EXPECT_NE(read_to_end(browser).find("<h1>Signed in</h1>"), std::string::npos);
    ::close(browser);
}

// The drain that follows a reply has to be on the background task list, so that ending the
// application's tasks ends it too.
TEST_F(SignInFixture, AReplyStillDrainingIsOneOfTheApplicationsTasks) {
    auto listener = vorel_agent::bind_callback_listener();
    ASSERT_TRUE(listener);
    auto wait = vorel_agent::start_callback_wait(*listener, "S", std::chrono::seconds(30),
                                                 {"Vorel Code", "t", "AAAA", false, false});
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(vorel_agent::listener_port(**listener));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A browser that keeps its side open after the page, so the reply drains it.
    const int browser = ::socket(AF_INET, SOCK_STREAM, 0);
    const std::string request = "GET /callback?code=k&state=S HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::connect(browser, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(browser, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    auto ended = [&]() -> asio::awaitable<void> { co_await wait->ended(); };
    testsupport::run_async(ended());
    auto got = wait->take();
    ASSERT_TRUE(got);
    // Counted after the code has arrived and before the page is sent, so the difference below is
    // the reply's own task.
    const auto before = runtime::background_tasks().size();
    got->browser->answer("Signed in", "");
    // The page ends with the reply's half-close; the drain that follows is still running.
    std::string page;
    char buf[4096];
    for (ssize_t n; (n = ::recv(browser, buf, sizeof buf, 0)) > 0;) page.append(buf, static_cast<std::size_t>(n));
    EXPECT_NE(page.find("<h1>Signed in</h1>"), std::string::npos);
    EXPECT_EQ(runtime::background_tasks().size(), before + 1);
    // The browser is still connected, so the drain cannot have ended because its peer left; the
    // call has to bring it to an end within 30 s and reports that by returning true.
    EXPECT_TRUE(runtime::end_background_tasks(std::chrono::seconds(30)));
    EXPECT_EQ(runtime::background_tasks().size(), 0u);
    ::close(browser);
}

TEST_F(SignInFixture, VeltSignsInAndStoresTheGrant) {
    // Begun and not finished, to look at the addresses; it opens no browser, so the sign-in below
    // accounts for the single recorded address.
    auto begun = vt::begin_browser_sign_in();
    ASSERT_TRUE(begun);
    EXPECT_TRUE(begun->sign_in_url.starts_with(origin + "/connect?redirect_uri=http%3A%2F%2F127.0.0.1%3A"));
    EXPECT_TRUE(begun->sign_in_url.ends_with("&client=velt-code"));
    EXPECT_EQ(begun->token_url, origin + "/v1/cli/token");

    LogCapture log;
    vt::VeltSignIn auth;
    auto failed = testsupport::run_async(auth.authenticate({}));
    ASSERT_EQ(failed, std::nullopt) << failed->message;
    EXPECT_EQ(read_file(dir / "veltcode/env"), "VELT_CODE_PROVIDER=velt\nVELT_API_KEY=velt-key-1\nVELT_CODE_MODEL=velt-kkk\n");
    EXPECT_NE(read_file(dir / "veltcode/session.json").find("\"user_token\": \"ut-1\""), std::string::npos);
    const auto lines = log.lines();
    EXPECT_EQ(lines.back(), "INFO velt_code_agent::auth: authenticate: connected v@example.com (app Demo)");

    // The stored key is checked at "{base}/models": refused, so a new sign-in runs.
    ASSERT_EQ(opened_urls().size(), 1u);
    ASSERT_EQ(testsupport::run_async(auth.authenticate({})), std::nullopt);
    EXPECT_EQ(opened_urls().size(), 2u);
    // The fixture accepts this key although the stored env file holds a refused one, which shows
    // that the variable takes precedence over the file.
    env.set("VELT_API_KEY", "velt-good");
    LogCapture quiet;
    ASSERT_EQ(testsupport::run_async(auth.authenticate({})), std::nullopt);
    EXPECT_EQ(opened_urls().size(), 2u);
    EXPECT_EQ(quiet.lines(), (std::vector<std::string>{"INFO velt_code_agent::auth: authenticate: the stored key is still valid"}));
    env.set("VELT_API_KEY", std::nullopt);
}

TEST_F(SignInFixture, VeltExchangeFailures) {
    struct Row {
        std::string control;
        std::string error;
    };
    // The rows keep the causes apart: a body that is not JSON is reported with its status, a blank
    // key counts as none, an absent key is a decoding error, error_description is preferred to
    // error, and an error that is no string falls back to a general text.
    const std::vector<Row> rows = {
        {R"({"token":{"status":502,"raw":"<html>bad gateway</html>"}})",
         "unexpected response from Velt Inference (502 Bad Gateway): expected value at line 1 column 1"},
        {R"({"token":{"status":200,"body":{"key":"  ","user_token":"u"}}})", "Velt Inference returned no key"},
        {R"({"token":{"status":200,"body":{"user_token":"u"}}})",
         "unexpected response from Velt Inference: missing field `key`"},
        {R"({"token":{"status":400,"body":{"error_description":"expired code","error":"invalid_grant"}}})",
         "sign-in failed: expired code"},
        {R"({"token":{"status":400,"body":{"error":7}}})", "sign-in failed: the code could not be exchanged"},
    };
    for (const auto& r : rows) {
        control(r.control);
        auto err = testsupport::run_async(vt::VeltSignIn().authenticate({}));
        ASSERT_TRUE(err) << r.control;
        EXPECT_EQ(err->message, "Sign-in did not complete (" + r.error +
                                    "). Try again, or run `velt-code --setup` in a terminal to paste a key.");
        EXPECT_FALSE(fs::exists(dir / "veltcode/env")) << "nothing stored";
    }
}

// A client whose answer to elicitation/create is scripted.
class ScriptedClient final : public ax_acp::ClientConnection {
public:
    // Accept and Silent open the page, but Silent never answers the request; Decline and Error
    // answer without opening it.
    enum class Mode { Accept, Decline, Error, Silent };
    explicit ScriptedClient(Mode m) : mode(m) {}
    ax_acp::Status notify(std::string_view method, nlohmann::ordered_json params) override {
        std::lock_guard lock(mu);
        // Kept as the method, a space and the JSON text; the test cuts at the first space to get
        // the parameters back.
        sent.push_back(std::string(method) + " " + params.dump());
        return {};
    }
    asio::awaitable<ax_acp::Result<nlohmann::ordered_json>> request(std::string_view method,
                                                                    const nlohmann::ordered_json& params) override {
        {
            // The inner block releases the lock before the coroutine can suspend; in Silent mode
            // it would otherwise stay held and the test could not read sent.
            std::lock_guard lock(mu);
            sent.push_back(std::string(method) + " " + params.dump());
        }
        const std::string url = params.value("url", "");
        if (mode == Mode::Accept || mode == Mode::Silent) {
            std::thread([url] { (void)std::system(("curl -sL --max-time 20 -o /dev/null '" + url + "'").c_str()); })
                .detach();
        }
        if (mode == Mode::Silent) {
            // Nothing else can reach this local token, so it is never cancelled and the request
            // stays unanswered. The sign-in has to finish through the callback alone.
            ax_acp::CancelToken never;
            co_await never.wait();
        }
        // Acts as a client that does not know the request; the sign-in then falls back to the
        // browser launcher.
        if (mode == Mode::Error) co_return ax_acp::fail("Method not found");
        nlohmann::ordered_json answer = {{"action", mode == Mode::Accept ? "accept" : "decline"}};
        co_return answer;
    }
    Mode mode;
    std::mutex mu;
    std::vector<std::string> sent;
};

TEST_F(SignInFixture, ElicitationRoutes) {
    struct Row {
        ScriptedClient::Mode mode;
        bool signed_in;
        // Counts launcher calls; a page opened by the scripted client is not among them, as it
        // runs curl itself.
        std::size_t browsers;
    };
    const std::vector<Row> rows = {
        {ScriptedClient::Mode::Accept, true, 0},
        {ScriptedClient::Mode::Silent, true, 0},
        {ScriptedClient::Mode::Error, true, 1},
        {ScriptedClient::Mode::Decline, false, 0},
    };
    for (const auto& r : rows) {
        // Credentials stored by the row before would be accepted as still valid, and the client
        // would not be asked.
        vv::clear_credentials();
        const auto before = opened_urls().size();
        auto client = std::make_shared<ScriptedClient>(r.mode);
        // The empty url object announces URL mode, and auth-1 is the request id that the question
        // has to carry back.
        ax_acp::SignInContext ctx{nlohmann::ordered_json("auth-1"), client,
                                  nlohmann::ordered_json::parse(R"({"elicitation":{"url":{}}})")};
        auto err = testsupport::run_async(vv::VorelSignIn().authenticate(ctx));
        EXPECT_EQ(opened_urls().size() - before, r.browsers);
        std::lock_guard lock(client->mu);
        ASSERT_FALSE(client->sent.empty());
        auto ask = nlohmann::ordered_json::parse(client->sent[0].substr(client->sent[0].find(' ') + 1));
        EXPECT_TRUE(client->sent[0].starts_with("elicitation/create "));
        EXPECT_EQ(ask["mode"], "url");
        EXPECT_EQ(ask["requestId"], "auth-1");
        EXPECT_EQ(ask["message"], "Sign in to Vorel Code in your browser to use Vorel Code Cloud.");
        if (r.signed_in) {
            EXPECT_EQ(err, std::nullopt);
            // The completion notice follows a successful sign-in by either route, also when the
            // client answered the question with an error.
            ASSERT_EQ(client->sent.size(), 2u);
            EXPECT_EQ(client->sent[1], "elicitation/complete {\"elicitationId\":" + ask["elicitationId"].dump() + "}");
            EXPECT_TRUE(vv::load_credentials());
        } else {
            ASSERT_TRUE(err);
            EXPECT_EQ(err->message,
                      "Sign-in did not complete (the sign-in page was not opened). Try again, or create an account at "
                      "https://vorel.dev.");
            EXPECT_EQ(client->sent.size(), 1u);
            EXPECT_FALSE(vv::load_credentials());
        }
    }
    // Without URL mode (form only) the browser route is taken.
    auto client = std::make_shared<ScriptedClient>(ScriptedClient::Mode::Decline);
    // A null url counts as not supported, unlike the empty object above. This client would
    // decline, so a success shows that it was not asked.
    ax_acp::SignInContext form{nlohmann::ordered_json(3), client,
                               nlohmann::ordered_json::parse(R"({"elicitation":{"form":{},"url":null}})")};
    EXPECT_EQ(testsupport::run_async(vv::VorelSignIn().authenticate(form)), std::nullopt);
    EXPECT_TRUE(client->sent.empty());
}

}  // namespace
