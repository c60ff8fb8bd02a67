/*
 * Pins down which commands the page may call and which addresses the opener may open. Commands are
 * tried as whole strings against a window label and a flag, addresses by their scheme. Refused
 * cases sit beside granted ones of the same plugin, so a grant that grows too wide fails here.
 */
#include <gtest/gtest.h>

#include "framework/grants.h"

namespace {

// Granting or withdrawing a command changes this count, so the number has to be updated together
// with the table.
TEST(Grants, TableHasTheGrantedCommands) { EXPECT_EQ(framework::granted_commands().size(), 141u); }

TEST(Grants, AllowsAndRefusesByCommandWindowAndOrigin) {
    struct Case { const char* command; bool granted; };
    const Case cases[] = {
        {"plugin:store|load", true},          {"plugin:store|set", true},
        {"plugin:log|log", true},             {"plugin:opener|open_url", true},
        {"plugin:opener|reveal_item_in_dir", true}, {"plugin:opener|open_path", false},
        {"plugin:clipboard-manager|write_text", true}, {"plugin:clipboard-manager|read_text", false},
        {"plugin:dialog|message", true},      {"plugin:dialog|open", false},
        {"plugin:dialog|save", false},        {"plugin:os|platform", true},
        {"plugin:os|hostname", false},        {"plugin:shell|open", false},
        {"plugin:shell|execute", false},      {"plugin:http|fetch", false},
        {"plugin:oauth|start", false},        {"plugin:window|title", true},
        {"plugin:window|internal_toggle_maximize", true}, {"plugin:window|set_title", false},
        {"plugin:window|close", false},       {"plugin:window|start_dragging", false},
        {"plugin:app|version", true},         {"plugin:path|resolve_directory", true},
        {"plugin:event|listen", true},        {"plugin:process|exit", true},
        {"plugin:global-shortcut|register", true}, {"plugin:core:app|version", false},
        {"git_commit", false},
    };
    for (const auto& c : cases) EXPECT_EQ(framework::is_granted(c.command, "main", true), c.granted) << c.command;
    // The same command is granted in the loop above, so only the changed window label can cause
    // this refusal, and only the false flag the next one.
    EXPECT_FALSE(framework::is_granted("plugin:app|version", "second", true));
    EXPECT_FALSE(framework::is_granted("plugin:app|version", "main", false));
}

TEST(Grants, OpenerScope) {
    for (const char* ok : {"https://x.dev/a?b", "http://localhost:3000", "mailto:a@b.c", "tel:+1"})
        EXPECT_TRUE(framework::opener_url_allowed(ok)) << ok;
    for (const char* no : {"file:///etc/passwd", "ftp://x", "javascript:alert(1)", "HTTPS://x", "/relative", ""})
        EXPECT_FALSE(framework::opener_url_allowed(no)) << no;
}

}  // namespace
