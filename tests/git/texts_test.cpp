// Fixed texts: libgit2's full error text, the token's header and rejection texts,
// which origins receive the token, and the server's progress lines as shown.
#include <cstdlib>
#include <string>
#include <vector>

#include "git/error.h"
#include "git/remote_lines.h"
#include "git/service.h"
#include "git/transport.h"
#include "git_fixture.h"
#include "util/utf8.h"

TEST(FullText, ClassAndCodeParts) {
    struct Case {
        int code, klass;
        const char* expected;
    } cases[] = {
        {-11, 4, "m; class=Reference (4); code=NotFastForward (-11)"},
        {-1, 0, "m"},
        {-1, 12, "m; class=Net (12)"},
        {-16, 34, "m; class=Http (34); code=Auth (-16)"},
        {-3, 35, "m; code=NotFound (-3)"},
        {-25, 1, "m; class=NoMemory (1)"},
        {-32, 33, "m; class=Sha1 (33)"},
        {-36, 2, "m; class=Os (2); code=Owner (-36)"},
        {-37, 0, "m; code=Timeout (-37)"},
        {-2, 26, "m; class=Callback (26)"},
    };
    for (const auto& c : cases) EXPECT_EQ((git::Failure{c.code, c.klass, "m"}.full_text()), c.expected);
}

TEST(TokenTexts, HeaderAndRejection) {
    EXPECT_EQ(git::token_auth_header("abc"), "Authorization: Basic eC1hY2Nlc3MtdG9rZW46YWJj");
    EXPECT_EQ(git::token_auth_header(""), "Authorization: Basic eC1hY2Nlc3MtdG9rZW46");
    std::string long_token(200, 't');
    EXPECT_EQ(git::token_auth_header(long_token).find('\n'), std::string::npos);

    std::string domain(git::web_domain());
    std::string signin = domain + " rejected the git token. Sign in again and retry.";
    EXPECT_EQ(git::token_rejected_text(), domain + " rejected the git token");
    EXPECT_EQ(git::explain_token_rejection("too many redirects or authentication replays"), signin);
    EXPECT_EQ(git::explain_token_rejection("x rejected the git token y"), signin);
    EXPECT_EQ(git::explain_token_rejection(""), "");
    EXPECT_EQ(git::explain_token_rejection("Rejected The Git Token"), "Rejected The Git Token");
    EXPECT_EQ(git::explain_token_rejection("unexpected http status code: 404"), "unexpected http status code: 404");
}

TEST(ServiceRemote, OnlyTheServiceOrigins) {
    unsetenv("VOREL_GIT_SERVICE_ORIGINS");
    std::string prod = git::production_origin();
    struct Case {
        std::string url;
        bool expected;
    } cases[] = {
        {prod + "/me/app.git", true},
        {"HTTP://127.0.0.1:3000/me/app.git", true},
        {"http://127.0.0.1:3000/", true},
        {"http://127.0.0.1:3000", false},
        {"http://127.0.0.1:30001/me/app.git", false},
        {"http://127.0.0.1:3000.evil.example/x.git", false},
        {prod + ".evil.example/x.git", false},
        {"https://github.com/me/app.git", false},
        {"git@" + std::string(git::web_domain()) + ":me/app.git", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(git::is_service_remote(c.url), c.expected) << c.url;

    setenv("VOREL_GIT_SERVICE_ORIGINS", "http://127.0.0.1:3001/, https://git.example.com", 1);
    EXPECT_TRUE(git::is_service_remote("http://127.0.0.1:3001/a.git"));
    EXPECT_TRUE(git::is_service_remote("https://GIT.example.com/a.git"));
    EXPECT_FALSE(git::is_service_remote("http://127.0.0.1:3000/a.git"));
    unsetenv("VOREL_GIT_SERVICE_ORIGINS");
}

TEST(HostKeys, PinnedFingerprintAndKnownHosts) {
    testsupport::TempDir t;
    namespace fs = std::filesystem;
    ASSERT_EQ(gitfixture::sh("ssh-keygen -q -t ed25519 -N '' -f '" + (t / "k").string() + "'"), 0);
    std::string pub = testsupport::read_text(t / "k.pub");
    std::string b64 = pub.substr(pub.find(' ') + 1);
    b64 = b64.substr(0, b64.find(' '));
    fs::create_directories(t / "data/ssh");
    testsupport::write_text(t / "data/ssh/known_hosts", "# comment\nother.example ssh-ed25519 AAAA\n"
                                                        "[127.0.0.2]:2222,git.example ssh-ed25519 " + b64 + "\n");
    std::string out_blob;
    ASSERT_EQ(gitfixture::sh("echo " + b64 + " | base64 -d > '" + (t / "blob").string() + "'"), 0);
    out_blob = testsupport::read_text(t / "blob");
    std::string fp;
    {
        ASSERT_EQ(gitfixture::sh("ssh-keygen -l -E sha256 -f '" + (t / "k.pub").string() + "' | cut -d' ' -f2 > '" +
                                 (t / "fp").string() + "'"),
                  0);
        fp = testsupport::read_text(t / "fp");
        fp.pop_back();
    }
    git::HostKeyTrust trust;
    trust.known_hosts = t / "data/ssh/known_hosts";
    EXPECT_TRUE(git::host_key_trusted(trust, "git.example", out_blob));
    EXPECT_FALSE(git::host_key_trusted(trust, "other.example", out_blob));
    EXPECT_FALSE(git::host_key_trusted(trust, "unknown.example", out_blob));
    EXPECT_FALSE(git::host_key_trusted(trust, "git.example", out_blob + "x"));

    // A hashed entry, as `ssh-keygen -H` writes it.
    testsupport::write_text(t / "data/ssh/known_hosts", "hashed.example ssh-ed25519 " + b64 + "\n");
    ASSERT_EQ(gitfixture::sh("ssh-keygen -q -H -f '" + trust.known_hosts.string() + "' >/dev/null 2>&1"), 0);
    EXPECT_EQ(testsupport::read_text(trust.known_hosts).find("hashed.example"), std::string::npos);
    EXPECT_TRUE(git::host_key_trusted(trust, "hashed.example", out_blob));

    git::HostKeyTrust pinned;
    pinned.pinned_host = "git.brelmont.example";
    pinned.pinned_fingerprint = fp;
    EXPECT_TRUE(git::host_key_trusted(pinned, "git.brelmont.example", out_blob));
    EXPECT_FALSE(git::host_key_trusted(pinned, "elsewhere.example", out_blob));
    pinned.pinned_fingerprint = "SHA256:AAAA";
    EXPECT_FALSE(git::host_key_trusted(pinned, "git.brelmont.example", out_blob));
}

TEST(RemoteLines, AsTheyReadOnATerminalWithoutControls) {
    struct Case {
        std::vector<std::string> pieces;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{"policy: no pushes today\n"}, "remote: policy: no pushes today"},
        // Cut anywhere, a CR LF pair and an unended last line included.
        {{"first\r", "\nsec", "ond"}, "remote: first\nremote: second"},
        // A counter redrawn with bare carriage returns shows its last state.
        {{"Resolving deltas:  50%\rResolving deltas: 100%\n", "done\n"},
         "remote: Resolving deltas: 100%\nremote: done"},
        {{"\x1b[31mred\x1b[0m\tand\x07 \xc2\x85" "C1\x7f\n", "\n  \n"}, "remote: [31mred[0m and C1"},
        {{"bad \xff byte\n"}, "remote: bad \ufffd byte"},
    };
    for (const auto& c : cases) {
        git::RemoteLines lines;
        for (const auto& p : c.pieces) lines.add(p);
        EXPECT_EQ(lines.text(), c.text);
    }
}

TEST(RemoteLines, MegabytesStayBounded) {
    std::string line = "policy: x";
    for (int i = 0; i < 50; ++i) line += "\u00e9";  // the byte bound falls inside one
    line += "\n";
    std::string endless(3'000'000, 'y');
    for (const std::string* flood : {&line, &endless}) {
        git::RemoteLines lines;
        for (int i = 0; i < 50'000 && i * flood->size() < 5'000'000; ++i) lines.add(*flood);
        std::string text = lines.text();
        EXPECT_LE(text.size(), git::RemoteLines::kMaxBytes + (git::RemoteLines::kMaxLines + 1) * 9 + 3);
        EXPECT_TRUE(util::is_valid_utf8(text));
        EXPECT_EQ(text.substr(text.size() - 11), "remote: \u2026");
        EXPECT_EQ(text.rfind(flood == &line ? "remote: policy: " : "remote: yyy", 0), 0u);
    }
}
