// Unicode lower case: full mappings, no locale.
#include <gtest/gtest.h>

#include <clocale>

#include "util/unicode_case.hpp"

namespace {

TEST(UnicodeLowerCase, FullMappingsIndependentOfTheLocale) {
    // Where a Turkish locale exists, it must change nothing.
    std::setlocale(LC_ALL, "tr_TR.UTF-8");
    const std::pair<const char*, const char*> cases[] = {
        {"FAILED to Bind", "failed to bind"},
        {"", ""},
        {"RÉSEAU ÉTAT", "réseau état"},
        {"ΟΔΟΣ", "οδος"},                         // final sigma where a word ends
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // İ becomes i + combining dot, two characters
        {"ǅ ẞ Ⅻ", "ǆ ß ⅻ"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(vc::to_lower_unicode(in), out) << in;
    std::setlocale(LC_ALL, "C");
}

}  // namespace
