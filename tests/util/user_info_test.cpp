// User-info in texts that are logged or shown is masked whole, wherever the address
// stands in the text.
#include <gtest/gtest.h>

#include <string>

#include "util/user_info.h"

TEST(UserInfo, IsMaskedInEveryAddressOfAText) {
    struct Case {
        const char* text;
        const char* masked;
    } cases[] = {
        {"fatal: unable to access 'https://ann:s3cret@host/x.git/': 403", "fatal: unable to access 'https://***@host/x.git/': 403"},
        {"https://ghp_token@host/x", "https://***@host/x"},
        {"http://a:b@h and ssh://c:d@e:22/p", "http://***@h and ssh://***@e:22/p"},
        {"https://bob:s3cret@host", "https://***@host"},
        {"https://me@corp.example:pa@ss@host/r?x=1#f", "https://***@host/r?x=1#f"},
        {"https://bob:pw@host?q=a@b", "https://***@host?q=a@b"},
        {"Clone of \"https://u:p@h/x\" failed", "Clone of \"https://***@h/x\" failed"},
        {"no address here", "no address here"},
        {"https://host:8443/x@y", "https://host:8443/x@y"},
        {"git@example.com:me/app.git", "git@example.com:me/app.git"},
        {"://@", "://***@"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(util::mask_user_info(c.text), c.masked) << c.text;
}

TEST(UserInfo, LargeTextsKeepTheirLength) {
    std::string many;
    for (int i = 0; i < 20000; ++i) many += "https://u:secret@h/ ";
    std::string masked = util::mask_user_info(many);
    EXPECT_EQ(masked.find("secret"), std::string::npos);
    EXPECT_EQ(masked.size(), many.size() - 20000 * std::string("u:secret").size() + 20000 * 3);
    std::string one_long = "https://" + std::string(1 << 20, 'p') + "@h/";
    EXPECT_EQ(util::mask_user_info(one_long), "https://***@h/");
}
