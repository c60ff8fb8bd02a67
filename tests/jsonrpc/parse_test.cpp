#include "jsonrpc/parse.h"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "support/cpu_growth.h"

namespace {

// A request whose parameters are one object of `n` members.
std::string wide_request(std::size_t n) {
    std::string text = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{)";
    for (std::size_t i = 0; i < n; ++i) text += fmt::format("{}\"k{}\":0", i ? "," : "", i);
    return text + "}}";
}

}  // namespace

// Each doubling of the members about doubles the processor time; a search of the
// members on every insert made it five times, and held the connection for minutes.
TEST(ParseMessage, WideObjectsParseInLinearTime) {
    std::size_t members = 0;
    const auto growth = testsupport::cpu_growth(std::size_t{1} << 14, std::size_t{1} << 20, std::chrono::seconds(30),
                                                wide_request, [&](const std::string& text) {
                                                    auto msg = jsonrpc::parse_message(text);
                                                    ASSERT_TRUE(msg);
                                                    members = (*msg)["params"].size();
                                                });
    ASSERT_EQ(growth.reached, std::size_t{1} << 20) << "gave up after " << growth.reached << " members";
    EXPECT_EQ(members, growth.reached);
    EXPECT_LT(growth.per_doubling, 3.0);
}

// A wide message whose first parameter is a large value costs about what its two parts
// cost apart: the large value is not copied again each time the member list grows,
// which made it several times that.
TEST(ParseMessage, AWideObjectAfterALargeValueCostsWhatItsPartsCost) {
    std::string large = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"large":[)";
    for (int i = 0; i < 1'000'000; ++i) large += i ? ",{}" : "{}";
    const std::string members = wide_request(8'192);
    const std::string whole = large + "]," + members.substr(members.find("\"k0\""));
    large += "]}}";
    auto read = [](const std::string& text) { return (*jsonrpc::parse_message(text))["params"].size(); };
    ASSERT_EQ(read(whole), 8'193u);
    using testsupport::fastest_cpu;
    const auto apart = fastest_cpu([&] { read(large); }) + fastest_cpu([&] { read(members); });
    const auto together = fastest_cpu([&] { read(whole); });
    EXPECT_LT(static_cast<double>(together.count()), 2.0 * static_cast<double>(apart.count()));
}
