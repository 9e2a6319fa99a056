// Build-time generator of the embedded page assets: reads the built web app and writes one
// binary blob of Brotli-compressed files plus a C++ table that points into it.
//
//   vc-asset-gen DIST_DIR ICONS_DIR OUT_CPP OUT_BLOB
//
// Without DIST_DIR/vc-manifest.json the table is empty, so the backend builds without node.
#include <brotli/encode.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string compress(const std::string& data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

// A C++ string literal for `text` (keys and hash sources are plain ASCII, but be safe).
std::string literal(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Files are compressed side by side (at the highest quality a file takes seconds) and laid out
// in the order they were added.
struct Blob {
    std::string bytes;
    struct Entry {
        std::string key;
        std::size_t offset, size, raw_size;
    };
    std::vector<Entry> entries;
    std::vector<std::future<std::string>> packing;
    void add(const std::string& key, std::string raw) {
        entries.push_back({key, 0, 0, raw.size()});
        packing.push_back(
            std::async(std::launch::async, [raw = std::move(raw)] { return compress(raw); }));
    }
    void finish() {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string packed = packing[i].get();
            entries[i].offset = bytes.size();
            entries[i].size = packed.size();
            bytes += packed;
        }
        packing.clear();
    }
};

void write_entries(std::ostream& out, const char* name, const std::vector<Blob::Entry>& list) {
    out << "const AssetEntry " << name << "[] = {\n";
    for (const auto& e : list) {
        out << "    {" << literal(e.key) << ", " << e.offset << "u, " << e.size << "u, "
            << e.raw_size << "u},\n";
    }
    out << "    {\"\", 0u, 0u, 0u}};\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: vc-asset-gen DIST_DIR ICONS_DIR OUT_CPP OUT_BLOB\n";
        return 2;
    }
    const fs::path dist = argv[1], icons = argv[2], out_cpp = argv[3], out_blob = argv[4];
    try {
        Blob blob;
        std::vector<Blob::Entry> assets, icon_entries;
        std::vector<std::string> script_hashes;
        std::map<std::string, std::vector<std::string>> page_hashes;

        const fs::path manifest_path = dist / "vc-manifest.json";
        if (fs::exists(manifest_path)) {
            const auto manifest = nlohmann::json::parse(read_file(manifest_path));
            for (const auto& h : manifest.at("script_hashes")) {
                script_hashes.push_back(h.get<std::string>());
            }
            for (const auto& [page, list] : manifest.at("page_hashes").items()) {
                auto& dst = page_hashes[page];
                for (const auto& h : list) dst.push_back(h.get<std::string>());
            }
            std::vector<std::string> keys;
            for (const auto& f : manifest.at("files")) keys.push_back(f.get<std::string>());
            std::sort(keys.begin(), keys.end());
            for (const auto& key : keys) {
                if (key.empty() || key[0] != '/' || key.find("..") != std::string::npos) {
                    throw std::runtime_error("bad asset key in manifest: " + key);
                }
                blob.add(key, read_file(dist / key.substr(1)));
            }
        }
        const std::size_t asset_count = blob.entries.size();
        if (fs::is_directory(icons)) {
            std::vector<fs::path> pngs;
            for (const auto& e : fs::directory_iterator(icons)) {
                if (e.is_regular_file() && e.path().extension() == ".png") pngs.push_back(e.path());
            }
            std::sort(pngs.begin(), pngs.end());
            for (const auto& p : pngs) blob.add(p.filename().string(), read_file(p));
        }
        blob.finish();
        const auto split = blob.entries.begin() + static_cast<std::ptrdiff_t>(asset_count);
        assets.assign(blob.entries.begin(), split);
        icon_entries.assign(split, blob.entries.end());

        {
            std::ofstream b(out_blob, std::ios::binary | std::ios::trunc);
            b.write(blob.bytes.data(), static_cast<std::streamsize>(blob.bytes.size()));
            // A blob of zero bytes would give an empty section; keep one byte so the symbol exists.
            if (blob.bytes.empty()) b.put('\0');
            if (!b) throw std::runtime_error("cannot write " + out_blob.string());
        }

        std::ostringstream out;
        out << "// Generated by vc-asset-gen from the built web app. Do not edit.\n"
               "#include \"shell/assets.hpp\"\n\n"
               "__asm__(\".section .rodata\\n.balign 16\\n.global vc_asset_blob\\n"
               "vc_asset_blob:\\n.incbin \\\""
            << fs::absolute(out_blob).string()
            << "\\\"\\n.previous\\n\");\n"
               "extern \"C\" const unsigned char vc_asset_blob[];\n\n"
               "namespace vc::shell {\nnamespace {\n";
        write_entries(out, "kAssets", assets);
        write_entries(out, "kIcons", icon_entries);
        out << "const char* const kScriptHashes[] = {";
        for (const auto& h : script_hashes) out << literal(h) << ", ";
        out << "nullptr};\n";
        std::size_t n = 0;
        for (const auto& [page, list] : page_hashes) {
            out << "const char* const kPage" << n++ << "[] = {";
            for (const auto& h : list) out << literal(h) << ", ";
            out << "nullptr};\n";
        }
        out << "const PageHashes kPageHashes[] = {";
        n = 0;
        for (const auto& [page, list] : page_hashes) {
            out << "{" << literal(page) << ", kPage" << n++ << "}, ";
        }
        out << "{nullptr, nullptr}};\n"
               "}  // namespace\n\n"
               "const AssetTable& embedded_assets() {\n"
               "    static const AssetTable table{vc_asset_blob, kAssets, "
            << assets.size() << "u, kIcons, " << icon_entries.size()
            << "u, kScriptHashes, kPageHashes};\n"
               "    return table;\n}\n\n}  // namespace vc::shell\n";

        // Rewrite only on change so an unchanged UI build does not recompile the table.
        const std::string text = out.str();
        if (!fs::exists(out_cpp) || read_file(out_cpp) != text) {
            std::ofstream c(out_cpp, std::ios::trunc);
            c << text;
            if (!c) throw std::runtime_error("cannot write " + out_cpp.string());
        }
    } catch (const std::exception& e) {
        std::cerr << "vc-asset-gen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
