/*
 * Converts between raw bytes and padded Base64 text in both directions. Decoding maps characters
 * to six-bit values through a table built at compile time, runs the leading groups of four through
 * a plain loop, and treats the last one to four characters apart, because padding may stand only
 * there. The first problem found ends the call with an error, so partly decoded bytes are not
 * returned. Encoding packs three bytes into four symbols and pads a shorter remainder.
 */
#include "util/base64.hpp"

#include <array>
#include <cstdint>

namespace vc::base64 {
namespace {

constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

// Inverse of the alphabet, indexed by byte value: "A" gives 0 and "/" gives 63. "=" stays invalid,
// which is how padding before the last group is refused.
constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = kInvalid;
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return t;
}
constexpr auto kTable = make_table();

Error invalid_symbol(std::size_t index, unsigned char byte) {
    return Error{
        "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(index) + ".", {}};
}

}  // namespace

Result<std::string> decode_strict(std::string_view text) {
    std::string out;
    if (text.empty()) return out;
    out.reserve(text.size() / 4 * 3 + 3);

    // Every group but the last holds four symbols and no padding.
    const std::size_t rem = text.size() % 4;
    // The empty text has already returned, so this cannot wrap below zero. Eight characters give a
    // body of 4 and a tail of 4; six give 4 and 2.
    const std::size_t body = text.size() - (rem == 0 ? 4 : rem);
    for (std::size_t i = 0; i < body; i += 4) {
        std::uint32_t n = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const auto c = static_cast<unsigned char>(text[i + j]);
            const std::uint8_t v = kTable[c];
            if (v == kInvalid) return invalid_symbol(i + j, c);
            n = (n << 6) | v;
        }
        out.push_back(static_cast<char>(n >> 16));
        out.push_back(static_cast<char>((n >> 8) & 0xFF));
        out.push_back(static_cast<char>(n & 0xFF));
    }

    // The last one to four characters: symbols, then possibly padding.
    std::array<std::uint8_t, 4> morsels{};
    std::size_t symbols = 0;
    std::size_t pads = 0;
    std::size_t first_pad = 0;
    unsigned char last_symbol = 0;
    for (std::size_t i = body; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t at = i - body;
        if (c == kPad) {
            if (at < 2) return invalid_symbol(i, c);  // a group needs two symbols before "="
            if (pads == 0) first_pad = i;
            ++pads;
            continue;
        }
        // Blames the padding, not the symbol behind it: "QQ=A" reports byte 61 at offset 2.
        if (pads > 0) return invalid_symbol(first_pad, kPad);  // a symbol after padding
        const std::uint8_t v = kTable[c];
        if (v == kInvalid) return invalid_symbol(i, c);
        last_symbol = c;
        morsels[symbols++] = v;
    }
    if (symbols < 2) {
        return Error{"Invalid input length: " + std::to_string(body + symbols), {}};
    }
    // Symbols and pads together are the tail's length here, so "QQ" and "QQ=" fail while "QQ=="
    // passes.
    if ((symbols + pads) % 4 != 0) return Error{"Invalid padding", {}};

    // Unfilled morsels are still zero, so a short tail adds no stray bits.
    const std::uint32_t n = (std::uint32_t{morsels[0]} << 18) | (std::uint32_t{morsels[1]} << 12) |
                            (std::uint32_t{morsels[2]} << 6) | std::uint32_t{morsels[3]};
    const std::size_t bytes = symbols * 6 / 8;
    // The bits below the last whole byte must be zero, or two texts would decode alike.
    const std::uint32_t spare = (std::uint32_t{1} << (24 - bytes * 8)) - 1;
    // "QQ==" gives 0x410000 and passes the mask 0xFFFF; "QR==" gives 0x411000 and is refused,
    // naming byte 82 at offset 1.
    if ((n & spare) != 0) {
        return Error{"Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                         std::to_string(body + symbols - 1) + ".",
                     {}};
    }
    for (std::size_t k = 0; k < bytes; ++k) {
        out.push_back(static_cast<char>((n >> (16 - 8 * k)) & 0xFF));
    }
    return out;
}

std::string encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Without the unsigned casts a negative char would sign-extend, and the unmasked index v
        // >> 18 would leave the alphabet.
        const std::uint32_t v =
            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
            static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kAlphabet[v >> 18]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The bits not filled stay zero, as decode_strict() demands of the last symbol: the single
        // byte 0x41 becomes "QQ==".
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out.push_back(kAlphabet[v >> 18]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : kPad);
        out.push_back(kPad);
    }
    return out;
}

}  // namespace vc::base64
