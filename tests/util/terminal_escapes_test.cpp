/*
 * Checks that stripping terminal escapes removes colours, charset switches, titles and hyperlinks
 * while the text around them stays. A table fixes the exact result for complete and cut-off
 * sequences. A second test puts sequence heads at every byte position of a mixed text and asks
 * only that the result is valid UTF-8.
 */
#include "util/terminal_escapes.hpp"

#include <gtest/gtest.h>

#include "util/utf8.hpp"

namespace {

TEST(TerminalEscapes, SequencesGoAndTextStays) {
    // A byte that cannot belong to a sequence ends it and is kept: in "a\x1b[1\nb" only ESC, "["
    // and "1" go, leaving "a\nb".
    const struct {
        const char* name;
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"no escape at all", "plain text é\n", "plain text é\n"},
        {"colours around words", "\x1b[0;1;31mfailed\x1b[0m unit", "failed unit"},
        {"journalctl's coloured JSON key", "{\"\x1b[0;32mMESSAGE\x1b[0m\":\"x\"}",
         "{\"MESSAGE\":\"x\"}"},
        // A cut sequence stops before the byte that cannot end it: "é" stays whole.
        {"sequence cut by a multi-byte character", "Caf\x1b[1\xC3\xA9", "Caf\xC3\xA9"},
        {"ESC before a multi-byte character", "a\x1b\xE2\x97\x8F b", "a\xE2\x97\x8F b"},
        {"charset selection of tput sgr0", "x\x1b(B\x1b[my", "xy"},
        {"hyperlink ended by ST", "\x1b]8;;http://h/\x1b\\link\x1b]8;;\x1b\\", "link"},
        {"title ended by BEL", "\x1b]0;Café title\atext", "text"},
        {"unterminated OSC ends at the line end", "\x1b]0;title\nnext line", "\nnext line"},
        {"two-byte sequence", "a\x1b=b", "ab"},
        {"lone ESC at the end", "end\x1b", "end"},
        {"CSI with a control byte inside", "a\x1b[1\nb", "a\nb"},
    };
    for (const auto& c : cases) {
        const std::string got = vc::strip_terminal_escapes(c.in);
        EXPECT_EQ(got, c.out) << c.name;
        EXPECT_TRUE(vc::utf8::is_valid(got)) << c.name;
    }
}

TEST(TerminalEscapes, ValidTextStaysValidWhereverAnEscapeLands) {
    // Every split point of a text mixing one- to four-byte characters, with each kind of
    // sequence head put there: the result is always valid UTF-8.
    const std::string text = "a\xC3\xA9\xE2\x97\x8F\xF0\x9F\x98\x80z";
    for (std::string_view head : {"\x1b", "\x1b[", "\x1b[1;3", "\x1b]", "\x1b(", "\x1b[?25"}) {
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            const std::string in = text.substr(0, cut) + std::string(head) + text.substr(cut);
            // A cut may fall inside a character: at 2 it parts C3 from A9. Decoding first turns
            // each stray half into U+FFFD, so the stripper starts from valid text and any invalid
            // result is its own doing.
            const std::string decoded = vc::utf8::decode_lossy(in);
            EXPECT_TRUE(vc::utf8::is_valid(vc::strip_terminal_escapes(decoded)))
                << "head " << head.size() << " bytes at " << cut;
        }
    }
}

}  // namespace
