#include <gtest/gtest.h>

#include "util/lower_case.h"

TEST(LowerCase, UnicodeDefaultMapping) {
    const std::pair<const char*, const char*> cases[] = {
        {"dev@example.test", "dev@example.test"},
        {"Dev@Example.TEST", "dev@example.test"},
        {"ÉLODIE@Ex.COM", "élodie@ex.com"},
        {"ÆØÅ ẞ Ǆ", "æøå ß ǆ"},
        {"ΝΙΚΟΣ@X.GR", "νικος@x.gr"},              // a sigma that ends a word
        {"ΝΙΚΟΣ.ΠΑΠΑΣ@X.GR", "νικοσ.παπας@x.gr"},  // "." is looked through
        {"ΟΔΥΣΣΕΑΣ", "οδυσσεας"},
        {"Σ", "σ"},
        {"@Σ@", "@σ@"},
        {"ΑΣ'", "ας'"},
        {"İSTANBUL@X.TR", "i\u0307stanbul@x.tr"},  // no Turkish tailoring
        {"ISTANBUL", "istanbul"},
        {"КИРИЛЛ@ПОЧТА.РФ", "кирилл@почта.рф"},
        {"\U00010400@x", "\U00010428@x"},
        {"A\xff" "B", "a\uFFFDb"},
        {"", ""},
    };
    for (const auto& [text, lower] : cases) EXPECT_EQ(util::to_lower(text), lower) << text;
}
