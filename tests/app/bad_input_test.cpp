// Ill-typed arguments for every command of the application's table and of the plugins:
// each is refused with the wrapped decoder text naming its key, nothing crashes, and the
// application keeps answering. The cases come from the tables themselves.
#include <gtest/gtest.h>

#include "app/app_commands.h"
#include "app_fixture.h"
#include "command/table.h"
#include "framework/grants.h"

namespace {

using nlohmann::json;

// Values that some argument kind accepts; the first one a field takes is used to get
// past it to the next field.
const json kCandidates[] = {
    "x", true, 1, "Dev", "vorel-code", "subscription", "github", json::object(), json::array({"x"}),
    json{{"id", "x"}, {"haptic_feedback", true}}, json{{"authuser", 1}, {"prompt", "p"}},
};

std::string refusal_of(test::AppFixture& f, const std::string& name, const json& args) {
    auto r = f.call(name, args);
    return r.contains("err") && r["err"].is_string() ? r["err"].get<std::string>() : r.dump();
}

void check_entry(test::AppFixture& f, const command::Entry& e) {
    for (std::size_t i = 0; i < e.args.size(); ++i) {
        if (e.args[i].any_json) continue;
        const std::string& target = e.args[i].key;
        json args = json::object();
        // Fields before the target get a value they accept; the target stays ill-typed,
        // so no body ever runs.
        for (std::size_t j = 0; j < i; ++j) {
            const std::string& key = e.args[j].key;
            bool found = false;
            for (const auto& c : kCandidates) {
                json probe = args;
                probe[key] = c;
                probe[target] = 1.5;
                auto text = refusal_of(f, e.name, probe);
                if (text.rfind("invalid args `" + key + "`", 0) != 0) {
                    args[key] = c;
                    found = true;
                    break;
                }
            }
            ASSERT_TRUE(found) << e.name << ": no candidate value for " << key;
        }
        args[target] = 1.5;
        auto text = refusal_of(f, e.name, args);
        EXPECT_EQ(text.rfind("invalid args `" + target + "` for command `" + e.name +
                                 "`: invalid type: floating point `1.5`, expected ",
                             0),
                  0u)
            << text;
    }
}

TEST(BadInput, EveryCommandRefusesIllTypedArgumentsAndTheAppGoesOn) {
    test::AppFixture f;
    std::size_t checked = 0;
    for (const auto& e : app::command_table().entries()) {
        check_entry(f, e);
        checked += e.args.size();
    }
    EXPECT_GT(checked, 100u);
    EXPECT_EQ(f.call("is_debug"), json({{"ok", false}}));
}

TEST(BadInput, EveryPluginCommandNamesTheBadKeyInAPlainSentence) {
    test::AppFixture f;
    auto table = f.app->plugin_command_table();
    std::size_t granted = 0;
    for (const auto& e : table->entries()) {
        if (!framework::is_granted(e.name, "main", true)) continue;
        ++granted;
        check_entry(f, e);
    }
    EXPECT_GT(granted, 40u);
    // Not the JSON library's exception text.
    auto r = f.call("plugin:store|get", json{{"rid", "one"}, {"key", "k"}});
    EXPECT_EQ(r, json({{"err", "invalid args `rid` for command `plugin:store|get`: invalid type: string \"one\", "
                               "expected u32"}}));
    EXPECT_EQ(f.call("plugin:os|platform"), json({{"ok", "linux"}}));
}

}  // namespace
