/*
 * Checks the UUID type on three sides: making random ids, parsing the text forms it takes or
 * refuses, and reading its leading field. The checks look at canonical text and parse results
 * rather than at stored bytes, so they hold whatever the layout inside. The tests share no objects
 * and need no order.
 */
#include "util/uuid.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

using util::Uuid;

TEST(Uuid, NewV4IsCanonicalRandomVersion4) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto id = Uuid::new_v4();
        auto text = id.to_string();
        ASSERT_EQ(text.size(), 36u);
        for (std::size_t p : {8u, 13u, 18u, 23u}) EXPECT_EQ(text[p], '-') << text;
        for (char c : text) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << text;
        EXPECT_EQ(text[14], '4') << text;
        // The digit that opens the fourth group carries the variant: its top two bits are 10,
        // which leaves only 8, 9, a and b.
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(Uuid::parse(text), id);
        seen.insert(text);
    }
    // A set keeps one copy of equal texts, so a single repeated id would leave 63.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid, NewV4LoadsNoCryptographyLibrary) {
    // The window makes one at its first start; bringing up a cryptography library's
    // generator for it cost the window's process about 2 MiB of memory.
    (void)Uuid::new_v4();
    // The map lists what the whole test program has loaded, libraries it was linked with included.
    std::ifstream maps("/proc/self/maps");
    std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find("libcrypto"), std::string::npos);
}

TEST(Uuid, ParsesEveryUsualTextForm) {
    const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    for (std::string form : {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                             "67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                             "urn:uuid:67e55044-10b1-426f-9247-bb680E5FE0C8", "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
        auto id = Uuid::parse(form);
        ASSERT_TRUE(id) << form;
        EXPECT_EQ(id->to_string(), canonical) << form;
    }
    for (std::string bad : {"", "not a uuid", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044_10b1_426f_9247_bb680e5fe0c8",
                            "67e5504410b1426f9247bb680e5fe0cg", "{67e5504410b1426f9247bb680e5fe0c8}",
                            "(67e55044-10b1-426f-9247-bb680e5fe0c8)", "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
                            " 67e55044-10b1-426f-9247-bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c8 ",
                            "67e5504-410b1-426f-9247-bb680e5fe0c8"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
}

TEST(Uuid, FirstFieldIsTheLeadingEightHexDigits) {
    EXPECT_EQ(Uuid::parse("00000001-0000-0000-0000-000000000000")->first_field(), 1u);
    // 4294967295 is 2^32 - 1, so a signed or narrower field would show here.
    EXPECT_EQ(Uuid::parse("ffffffff-ffff-4fff-bfff-ffffffffffff")->first_field(), 4294967295u);
    EXPECT_EQ(Uuid::parse("12345678-0000-0000-0000-000000000000")->first_field(), 0x12345678u);
    EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
