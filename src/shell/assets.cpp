/*
 * Turns a requested path into a response taken from a table of compressed files. serve_asset
 * drives it: lookup_asset settles on a table entry, and from then on the entry's own key, not the
 * requested path, decides the content type and the policy. find_asset does the binary search
 * beneath the lookup, so the table's assets must stay in byte order. Nothing is cached here; each
 * request decompresses its file anew.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace vc::shell {

namespace {

constexpr std::string_view kEntryPage = "/index.html";

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

const AssetEntry* find_asset(const AssetTable& table, std::string_view key) {
    const AssetEntry* begin = table.assets;
    const AssetEntry* end = table.assets + table.asset_count;
    // The first key not below the wanted one. When the key is absent this is its larger neighbour
    // or the end, hence the equality test below; an empty table gives the end at once.
    const AssetEntry* it = std::lower_bound(
        begin, end, key, [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    if (it != end && std::string_view(it->key) == key) return it;
    return nullptr;
}

const AssetEntry* lookup_asset(const AssetTable& table, std::string_view path) {
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string key;
    if (path.empty()) {
        key = "index.html";
    } else {
        key = std::string(path);
    }
    if (key.front() != '/') key.insert(key.begin(), '/');
    // For "/settings/" the slash is gone by now, and "/settings", "/settings.html" and
    // "/settings/index.html" are tried in turn. A path that matches none, a missing script
    // included, falls through to the entry page.
    for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
        if (const AssetEntry* e = find_asset(table, candidate)) return e;
    }
    return find_asset(table, kEntryPage);
}

std::string decompress(const AssetTable& table, const AssetEntry& entry) {
    std::string out(entry.raw_size, '\0');
    // Goes in as the room in the buffer and comes back as the bytes written. A raw_size that is
    // too small makes the decode fail, and a failure returns the same empty string as an empty
    // file.
    std::size_t size = out.size();
    const BrotliDecoderResult r = BrotliDecoderDecompress(
        entry.size, table.blob + entry.offset, &size, reinterpret_cast<uint8_t*>(out.data()));
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return {};
    out.resize(size);
    return out;
}

std::string_view mime_type_for(std::string_view key) {
    // The array length must equal the number of rows: a spare row would have an empty suffix,
    // which matches every key.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain"},
    }};
    for (const auto& [ext, type] : kTypes) {
        if (ends_with(key, ext)) return type;
    }
    return "application/octet-stream";
}

std::string content_security_policy(const AssetTable& table, std::string_view page_key) {
    std::string script_src = "'self'";
    for (const char* const* h = table.script_hashes; h && *h; ++h) {
        script_src += ' ';
        script_src += *h;
    }
    for (const PageHashes* p = table.page_hashes; p && p->page; ++p) {
        if (page_key != p->page) continue;
        for (const char* const* h = p->hashes; *h; ++h) {
            script_src += ' ';
            script_src += *h;
        }
    }
    // No nonce in style-src: a nonce would switch 'unsafe-inline' off, and the terminal and
    // the dialogs create their styles at run time.
    return "default-src 'self'; script-src " + script_src +
           "; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data:;"
           " connect-src 'self' ipc: http://localhost:1420";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path) {
    const AssetEntry* entry = lookup_asset(table, path);
    if (!entry) return std::nullopt;
    ServedAsset out;
    out.key = entry->key;
    out.mime = std::string(mime_type_for(out.key));
    out.body = decompress(table, *entry);
    if (ends_with(out.key, ".html")) out.csp = content_security_policy(table, out.key);
    return out;
}

}  // namespace vc::shell
