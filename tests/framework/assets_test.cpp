#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "assets/embedded.h"
#include "framework/assets.h"
#include "framework/csp.h"

namespace {

std::string sha256_policy_source(const std::string& bytes) {
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

bool is_script(std::string_view path) {
    return path.size() > 3 && (path.substr(path.size() - 3) == ".js" || path.substr(path.size() - 4) == ".mjs");
}

TEST(EmbeddedAssets, TableInvariants) {
    const auto& t = assets::embedded_assets();
    ASSERT_FALSE(t.entries.empty());
    EXPECT_TRUE(std::is_sorted(t.entries.begin(), t.entries.end(), [](const auto& a, const auto& b) {
        return std::string_view(a.path) < std::string_view(b.path);
    }));
    EXPECT_TRUE(std::is_sorted(t.script_hashes.begin(), t.script_hashes.end(),
                               [](const char* a, const char* b) { return std::string_view(a) < std::string_view(b); }));

    auto page = t.find_asset("/index.html");
    ASSERT_TRUE(page) << "/index.html must be embedded";
    // The page carries no inline script: every script tag has a src.
    for (auto pos = page->find("<script"); pos != std::string::npos; pos = page->find("<script", pos + 1)) {
        auto end = page->find('>', pos);
        EXPECT_NE(page->substr(pos, end - pos).find("src="), std::string::npos) << "inline script in the page";
    }
    EXPECT_EQ(page->find("<style"), std::string::npos);

    // Every script has exactly one correct hash of its plain bytes, and nothing else has one.
    std::size_t scripts = 0;
    for (const auto& e : t.entries) {
        auto body = t.find_asset(e.path);
        ASSERT_TRUE(body) << e.path << " does not decompress";
        EXPECT_EQ(body->size(), e.plain_length);
        if (!is_script(e.path)) continue;
        ++scripts;
        auto hash = sha256_policy_source(*body);
        EXPECT_EQ(std::count_if(t.script_hashes.begin(), t.script_hashes.end(), [&](const char* h) { return hash == h; }), 1)
            << e.path;
    }
    EXPECT_EQ(scripts, t.script_hashes.size());
}

// The window paints the page as soon as its style sheet is in: the page asks for the
// style sheet first, and its one module script is a small entry that starts the
// application only after that paint, so a large script never holds the first frame.
TEST(EmbeddedAssets, PageAsksForItsStyleSheetBeforeASmallEntryScript) {
    const auto& t = assets::embedded_assets();
    auto page = t.find_asset("/index.html");
    ASSERT_TRUE(page);
    auto sheet = page->find("<link rel=\"stylesheet\"");
    auto script = page->find("<script type=\"module\"");
    ASSERT_NE(sheet, std::string::npos);
    ASSERT_NE(script, std::string::npos);
    EXPECT_LT(sheet, script);
    EXPECT_EQ(page->find("<script", script + 1), std::string::npos) << "one module script";
    auto src = page->find("src=\"", script) + 5;
    auto entry = t.find_entry(page->substr(src, page->find('"', src) - src));
    ASSERT_TRUE(entry);
    EXPECT_LT(entry->plain_length, 16u * 1024) << entry->path;
}

// The scripts named in a script's text as "./NAME.js" (its imports, static and dynamic),
// as table paths.
std::vector<std::string> named_scripts(const std::string& text) {
    std::vector<std::string> out;
    for (auto pos = text.find("\"./"); pos != std::string::npos; pos = text.find("\"./", pos + 1)) {
        auto end = text.find('"', pos + 1);
        if (end == std::string::npos) break;
        auto name = text.substr(pos + 3, end - pos - 3);
        if (name.size() > 3 && name.ends_with(".js") && name.find_first_of("/\\ ") == std::string::npos)
            out.push_back("/assets/" + name);
    }
    return out;
}

// The start script holds the frame and the first screen only: the chat window (with
// the markdown renderer), the settings screen, the dialogs, and the menus, popovers and
// tooltips of the first screen's triggers are chunks of their own, loaded when first
// opened (the popups when a trigger is first pointed at, focused or pressed). The start script is the page's entry, what it imports (the
// application), and what that imports in turn without waiting to be asked: its static
// imports, named in "from" clauses.
TEST(EmbeddedAssets, OnDemandPartsAreChunksOutsideTheStartScript) {
    const auto& t = assets::embedded_assets();
    auto page = t.find_asset("/index.html");
    ASSERT_TRUE(page);
    auto script = page->find("<script type=\"module\"");
    ASSERT_NE(script, std::string::npos);
    auto src = page->find("src=\"", script) + 5;
    const std::string entry = page->substr(src, page->find('"', src) - src);

    std::vector<std::string> start{entry};
    auto entry_text = t.find_asset(entry);
    ASSERT_TRUE(entry_text);
    for (const auto& p : named_scripts(*entry_text)) start.push_back(p);
    ASSERT_GE(start.size(), 2u) << "the entry starts the application from a chunk";
    for (std::size_t i = 1; i < start.size(); ++i) {
        auto text = t.find_asset(start[i]);
        ASSERT_TRUE(text) << start[i];
        for (auto pos = text->find("from\"./"); pos != std::string::npos; pos = text->find("from\"./", pos + 1)) {
            auto names = named_scripts(text->substr(pos + 4, text->find('"', pos + 6) - pos - 3));
            for (const auto& n : names)
                if (std::find(start.begin(), start.end(), n) == start.end()) start.push_back(n);
        }
    }

    // A text each part's code holds and the first screen's does not.
    struct Part { const char* what; const char* marker; };
    const Part parts[] = {
        {"chat window", "chat-window"},
        {"markdown renderer", "react-markdown"},
        {"settings screen", "Privacy policy"},
        {"repository dialogs", "repository-dialog"},
        {"rename dialog", "rename-field"},
        {"delete dialog", "confirm-delete"},
        {"unsaved-close dialog", "unsaved-close-dialog"},
        {"drop-down menu", "rt-DropdownMenuContent"},
        {"context menu", "rt-ContextMenuContent"},
        {"popover", "rt-PopoverContent"},
        {"tooltip", "rt-TooltipContent"},
        {"menus' scroll area", "rt-ScrollAreaRoot"},
    };
    for (const auto& part : parts) {
        bool in_start = false;
        for (const auto& p : start) in_start = in_start || t.find_asset(p)->find(part.marker) != std::string::npos;
        EXPECT_FALSE(in_start) << part.what << " is in the start script";
        bool in_chunk = false;
        for (const auto& e : t.entries) {
            std::string_view path(e.path);
            if (!is_script(path) || std::find(start.begin(), start.end(), path) != start.end()) continue;
            in_chunk = in_chunk || t.find_asset(e.path)->find(part.marker) != std::string::npos;
        }
        EXPECT_TRUE(in_chunk) << part.what << " is in no on-demand chunk";
    }
}

// A small table made from the packer's own output format, for the lookup rules.
struct MiniTable {
    std::string blob;
    std::vector<framework::AssetEntry> entries;
    std::vector<std::string> paths;
    framework::AssetTable table;
};

TEST(ServeAsset, LookupFallbacks) {
    // Reuse the embedded page's stream for every entry: only keys matter here.
    const auto& real = assets::embedded_assets();
    const auto* index = real.find_entry("/index.html");
    ASSERT_TRUE(index);
    static const char* kPaths[] = {"/about.html", "/docs/index.html", "/index.html", "/x.js"};
    std::vector<framework::AssetEntry> entries;
    for (const char* p : kPaths) entries.push_back({p, index->offset, index->length, index->plain_length});
    framework::AssetTable t{entries, real.blob, {}};

    struct Case { const char* request; const char* key; bool fell_back; };
    const Case cases[] = {
        {"/", "/index.html", false},           {"", "/index.html", false},
        {"/x.js", "/x.js", false},             {"/about", "/about.html", false},
        {"/docs", "/docs/index.html", false},  {"/missing/page", "/index.html", true},
        {"/index.html", "/index.html", false},
    };
    for (const auto& c : cases) {
        auto r = framework::serve_asset(t, c.request);
        ASSERT_TRUE(r.asset) << c.request;
        EXPECT_EQ(r.asset->key, c.key) << c.request;
        EXPECT_EQ(r.fell_back, c.fell_back) << c.request;
    }
    EXPECT_EQ(framework::serve_asset(t, "/x.js").asset->mime, "text/javascript");
}

TEST(ServeAsset, CorruptStreamFailsOnlyThatRequest) {
    const auto& real = assets::embedded_assets();
    const auto* index = real.find_entry("/index.html");
    std::string garbage(64, '\x7f');
    std::vector<framework::AssetEntry> entries = {
        {"/bad.js", 0, static_cast<std::uint32_t>(garbage.size()), 100},
    };
    framework::AssetTable broken{entries, reinterpret_cast<const unsigned char*>(garbage.data()), {}};
    auto r = framework::serve_asset(broken, "/bad.js");
    EXPECT_FALSE(r.asset);
    EXPECT_EQ(r.error, framework::ServeError::Corrupt);
    EXPECT_TRUE(real.find_asset("/index.html"));
    (void)index;
}

TEST(Csp, PageAnswerCarriesTheProductionPolicyWithHashes) {
    std::string html = "<html></html>";
    auto policy = framework::html_policy(html, {"'sha256-a'", "'sha256-b'"}, {});
    EXPECT_EQ(policy,
              "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data: https: asset: http://asset.localhost; font-src 'self' data:; "
              "connect-src 'self' ipc: http://ipc.localhost asset: http://asset.localhost; object-src 'none'; "
              "base-uri 'self'; frame-ancestors 'none'");
    std::string with_nonce = std::string("<script nonce=\"") + framework::kScriptNoncePlaceholder + "\">";
    auto p2 = framework::html_policy(with_nonce, {}, {});
    EXPECT_EQ(with_nonce.find(framework::kScriptNoncePlaceholder), std::string::npos);
    EXPECT_NE(p2.find("script-src 'self' 'nonce-"), std::string::npos);
}

}  // namespace
