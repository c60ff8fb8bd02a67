/*
 * Compares the encoder with fixed pairs that cover zero, one and two padding characters, both
 * symbols of the alphabet, and a NUL byte inside the input.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

TEST(Base64, StandardAlphabetWithPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
        {std::string("\x00\xFF\x10\x20", 4), "AP8QIA=="},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(util::base64_encode(in), want) << in;
}
