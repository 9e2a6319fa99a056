// Asset lookup order, content types and the policy header, over a small table built here
// the way the generator builds the real one.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/assets.hpp"

namespace vc::shell {
namespace {

// Packs a small set of files into an AssetTable and keeps what that table points into. The table
// holds raw pointers to the members below, so it is valid only until the next build() or the end
// of the fixture.
class TableFixture : public ::testing::Test {
protected:
    // Sorts by key because the lookup is a binary search, so tests may list files in any order. It
    // returns void because ASSERT_TRUE leaves the function with a plain return.
    void build(std::vector<std::pair<std::string, std::string>> files) {
        std::sort(files.begin(), files.end());
        blob_.clear();
        entries_.clear();
        keys_.clear();
        // All keys are copied before the loop below takes their c_str(). If keys_ grew in between,
        // a reallocation could move short strings and leave earlier entries with dangling
        // pointers.
        for (auto& [k, v] : files) keys_.push_back(k);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string& raw = files[i].second;
            // Brotli reads size as the room in out and writes back the bytes used, hence the
            // resize after the call.
            std::size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
            std::string out(size, '\0');
            ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                              raw.size(),
                                              reinterpret_cast<const uint8_t*>(raw.data()), &size,
                                              reinterpret_cast<uint8_t*>(out.data())));
            out.resize(size);
            // The offset is the blob's length before this file is appended: if the first file
            // packs to 20 bytes, the entries start at 0 and 20.
            entries_.push_back({keys_[i].c_str(), blob_.size(), out.size(), raw.size()});
            blob_ += out;
        }
        // Set only after the loop, since appending to blob_ and entries_ may move their storage.
        table_ = AssetTable{reinterpret_cast<const unsigned char*>(blob_.data()),
                            entries_.data(),
                            entries_.size(),
                            nullptr,
                            0,
                            script_hashes_,
                            page_hashes_};
    }

    std::string served_key(std::string_view path) {
        const AssetEntry* e = lookup_asset(table_, path);
        return e ? e->key : "<none>";
    }

    // Lists of hashes end with a null pointer instead of carrying a count. The single quotes
    // belong to the text, which goes into script-src as it stands.
    const char* const script_hashes_[3] = {"'sha256-AAA='", "'sha256-BBB='", nullptr};
    // Only the terminator: the entry page adds nothing to the global hashes.
    const char* const index_hashes_[1] = {nullptr};
    const char* const docs_hashes_[2] = {"'sha256-DOC='", nullptr};
    // Matched by asset key, not by requested path, so "/docs" gets the hash listed for
    // "/docs.html". A pair of nulls ends the list.
    const PageHashes page_hashes_[3] = {
        {"/index.html", index_hashes_}, {"/docs.html", docs_hashes_}, {nullptr, nullptr}};
    std::vector<std::string> keys_;
    std::string blob_;
    std::vector<AssetEntry> entries_;
    AssetTable table_{};
};

TEST_F(TableFixture, LookupOrderAndFallbacks) {
    // Both "/about" and "/about.html" exist so that the order of the attempts shows. "/guide/"
    // loses its slash, finds no "/guide.html" and ends at "/guide/index.html".
    build({{"/index.html", "<html>entry</html>"},
           {"/docs.html", "docs"},
           {"/guide/index.html", "guide"},
           {"/assets/index-abc.js", "js"},
           {"/about", "plain about"},
           {"/about.html", "about page"}});
    const struct {
        std::string_view path;
        std::string_view key;
    } cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"index.html", "/index.html"},
        {"/assets/index-abc.js", "/assets/index-abc.js"},
        {"assets/index-abc.js", "/assets/index-abc.js"},
        {"/docs", "/docs.html"},          // "{path}.html"
        {"/docs/", "/docs.html"},         // one trailing slash dropped first
        {"/guide", "/guide/index.html"},  // "{path}/index.html"
        {"/guide/", "/guide/index.html"},
        {"/about", "/about"},                 // the exact key wins over "{path}.html"
        {"/servers/42/logs", "/index.html"},  // a client-side route gets the entry page
        {"/assets/missing.js", "/index.html"},
        {"//", "/index.html"},
    };
    for (const auto& c : cases) EXPECT_EQ(served_key(c.path), c.key) << "path " << c.path;
}

TEST_F(TableFixture, MissingEntryPageIsNotFound) {
    // Without "/index.html" the last fallback has no target: exact keys still resolve, other paths
    // give no asset.
    build({{"/assets/app.js", "js"}});
    EXPECT_EQ(served_key("/assets/app.js"), "/assets/app.js");
    EXPECT_EQ(served_key("/"), "<none>");
    EXPECT_FALSE(serve_asset(table_, "/nothing").has_value());
}

TEST_F(TableFixture, EmptyTableServesNothing) {
    // Zero entries also means no entry page, so even "/" has to come back empty.
    build({});
    EXPECT_FALSE(serve_asset(table_, "/").has_value());
}

TEST_F(TableFixture, ServedBodiesAreDecompressed) {
    // A run of one letter packs to a tiny fraction of its length, so the comparison fails unless
    // the body is restored to its full raw size.
    const std::string big(100000, 'x');
    build({{"/index.html", "<html>entry</html>"}, {"/assets/big.css", big}});
    EXPECT_EQ(serve_asset(table_, "/")->body, "<html>entry</html>");
    EXPECT_EQ(serve_asset(table_, "/assets/big.css")->body, big);
}

TEST_F(TableFixture, PolicyHeaderOnlyOnHtml) {
    build({{"/index.html", "<html></html>"},
           {"/docs.html", "docs"},
           {"/assets/index-1.js", "js"},
           {"/assets/index-1.css", "css"},
           {"/assets/inter-latin-400-normal-1.woff2", "font"},
           {"/favicon.png", "png"}});
    // Compared as a whole, so the order of directives and hashes counts too.
    const std::string expected =
        "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' "
        "'unsafe-inline'; font-src 'self' data:; img-src 'self' data:; connect-src 'self' ipc: "
        "http://localhost:1420";
    auto page = serve_asset(table_, "/");
    ASSERT_TRUE(page && page->csp);
    EXPECT_EQ(*page->csp, expected);
    EXPECT_EQ(page->csp->find("nonce"), std::string::npos);
    // A route served with the entry page carries the entry page's policy.
    EXPECT_EQ(serve_asset(table_, "/some/route")->csp, expected);
    // A page with hashes of its own gets them after the global ones.
    EXPECT_NE(serve_asset(table_, "/docs")->csp->find("'sha256-BBB=' 'sha256-DOC=';"),
              std::string::npos);
    // A path that missed its key would fall back to the entry page and carry a policy, so a broken
    // lookup fails here as well.
    for (std::string_view p : {"/assets/index-1.js", "/assets/index-1.css",
                               "/assets/inter-latin-400-normal-1.woff2", "/favicon.png"}) {
        auto a = serve_asset(table_, p);
        ASSERT_TRUE(a) << p;
        EXPECT_FALSE(a->csp.has_value()) << p;
    }
}

TEST(MimeTypes, ByExtension) {
    // Only the last extension counts: "/archive.tar.gz" is judged by "gz", which has no type here
    // and gets the general binary one.
    const struct {
        std::string_view key, type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-x.js", "text/javascript"},
        {"/assets/index-x.css", "text/css"},
        {"/favicon.png", "image/png"},
        {"/assets/f.woff2", "font/woff2"},
        {"/assets/f.woff", "font/woff"},
        {"/vc-manifest.json", "application/json"},
        {"/logo.svg", "image/svg+xml"},
        {"/no-extension", "application/octet-stream"},
        {"/archive.tar.gz", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.key), c.type) << c.key;
}

// The table of this build: sorted keys (the lookup is a binary search) and, when the web app
// was built, the entry page and its script hashes.
TEST(EmbeddedTable, SortedAndComplete) {
    const AssetTable& t = embedded_assets();
    // Strictly less, so a duplicate key fails too. The string_views compare the text; bare
    // pointers would compare addresses. Starting at 1 keeps an empty table from reading an entry.
    for (std::size_t i = 1; i < t.asset_count; ++i) {
        EXPECT_LT(std::string_view(t.assets[i - 1].key), std::string_view(t.assets[i].key));
    }
    // Placed after the order check, which an empty table passes trivially; everything below needs
    // a built page.
    if (t.asset_count == 0) GTEST_SKIP() << "web app not built into this table";
    auto page = serve_asset(t, "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->key, "/index.html");
    EXPECT_NE(page->body.find("id=\"root\""), std::string::npos);
    std::size_t hashes = 0;
    for (const char* const* h = t.script_hashes; *h; ++h) ++hashes;
    // The app script and the modules it loads later: the event module, the sample backend of a
    // page without the bridge, the terminal and the logs' pattern engine.
    EXPECT_EQ(hashes, 5u);
    // Unpacks every entry, so a wrong offset, packed size or raw size shows up with the key it
    // belongs to.
    for (std::size_t i = 0; i < t.asset_count; ++i) {
        EXPECT_EQ(decompress(t, t.assets[i]).size(), t.assets[i].raw_size) << t.assets[i].key;
    }
}

}  // namespace
}  // namespace vc::shell
