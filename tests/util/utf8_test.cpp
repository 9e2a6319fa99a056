#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string R = "\xEF\xBF\xBD";

struct Case {
    std::string in;
    std::string out;
};

TEST(Utf8Decode, MaximalSubpartReplacement) {
    const std::vector<Case> cases = {
        {"", ""},
        {"plain ascii\n", "plain ascii\n"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + R + "b"},
        {"\x80\x80", R + R},                           // lone continuation bytes, one each
        {"\xC0\xAF", R + R},                           // overlong lead byte is never valid
        {"\xE0\x80\xAF", R + R + R},                   // overlong three-byte form
        {"\xED\xA0\x80", R + R + R},                   // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},           // above U+10FFFF
        {"\xF0\x9F\x98", R},                           // truncated at the end: one replacement
        {"\xF0\x9F\x98x", R + "x"},                    // truncated before ASCII
        {"\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC"},  // cut sequence then a valid one
        {"\xC3", R},
        {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vc::utf8::decode_lossy(c.in), c.out) << "input size " << c.in.size();
        EXPECT_TRUE(vc::utf8::is_valid(vc::utf8::decode_lossy(c.in)));
        EXPECT_EQ(vc::utf8::is_valid(c.in), c.in == c.out);
    }
}

TEST(Utf8Stream, CharacterSplitAcrossChunksIsCompleted) {
    const std::string text = "x\xF0\x9F\x98\x80y\xE2\x82\xAC";
    // Every way of cutting the text in two gives the same result as decoding it whole.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        vc::utf8::StreamDecoder d;
        std::string got = d.feed(text.substr(0, cut));
        got += d.feed(text.substr(cut));
        got += d.finish();
        EXPECT_EQ(got, text) << "cut at " << cut;
    }
    // Byte by byte.
    vc::utf8::StreamDecoder d;
    std::string got;
    for (char c : text) got += d.feed(std::string(1, c));
    EXPECT_FALSE(d.has_pending());
    EXPECT_EQ(got + d.finish(), text);
}

TEST(Utf8Stream, InvalidBytesAreReplacedAtOnceAndTailAtFinish) {
    vc::utf8::StreamDecoder d;
    EXPECT_EQ(d.feed("a\xFF\xE2\x82"), "a" + R);  // invalid byte now, the valid start held back
    EXPECT_TRUE(d.has_pending());
    EXPECT_EQ(d.feed("b"), R + "b");  // the held-back start turned out invalid
    EXPECT_EQ(d.feed("\xF0\x9F"), "");
    EXPECT_EQ(d.finish(), R);  // stream ended inside a character
    EXPECT_EQ(d.finish(), "");
}

}  // namespace
