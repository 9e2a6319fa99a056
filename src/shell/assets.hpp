#pragma once
// The embedded web app: a table of Brotli-compressed files generated at build time, the
// lookup that maps a requested path to one of them, and the response it becomes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vc::shell {

struct AssetEntry {
    const char* key;  // absolute path inside the app, "/index.html"
    std::size_t offset;
    std::size_t size;      // compressed
    std::size_t raw_size;  // decompressed
};

struct PageHashes {
    const char* page;           // "/index.html"
    const char* const* hashes;  // null-terminated; "'sha256-...'" sources
};

struct AssetTable {
    const unsigned char* blob;
    const AssetEntry* assets;  // sorted by key
    std::size_t asset_count;
    const AssetEntry* icons;  // the window icons, keyed by file name ("128x128.png")
    std::size_t icon_count;
    const char* const* script_hashes;  // null-terminated, added to every page
    const PageHashes* page_hashes;     // terminated by a null page
};

// The table of this build (empty when the web app was not built).
const AssetTable& embedded_assets();

const AssetEntry* find_asset(const AssetTable& table, std::string_view key);

// The key served for a requested path: one trailing "/" dropped, an empty path is the entry
// page, then the path, "{path}.html", "{path}/index.html", and finally the entry page itself.
// Absent only when the entry page is missing too.
const AssetEntry* lookup_asset(const AssetTable& table, std::string_view path);

std::string decompress(const AssetTable& table, const AssetEntry& entry);

// The content type named by the key's extension.
std::string_view mime_type_for(std::string_view key);

// The content security policy of a page: the fixed directives with the build's script
// hashes (global, then the page's own) after 'self' in script-src.
std::string content_security_policy(const AssetTable& table, std::string_view page_key);

struct ServedAsset {
    std::string key;
    std::string mime;
    std::string body;
    std::optional<std::string> csp;  // only for ".html" keys
};

// The whole answer for a requested path (query and fragment already removed), or absent for
// the shell's not-found answer.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path);

}  // namespace vc::shell
