// UTF-8 and UTF-16 as the front ends pass texts to and from the core.
#include "text.h"

#include <gtest/gtest.h>

namespace velorin::app {
namespace {

TEST(Text, RoundTripsThroughUtf16)
{
    const struct {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"vlrStretchBlt", u"vlrStretchBlt"},
        {"幅？", u"幅？"},
        {"処理時間:47ms", u"処理時間:47ms"},
        {"\u00e9\u0800", u"\u00e9\u0800"},
        {"\U0001F5BC", u"\U0001F5BC"},  // a pair of surrogates
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
        EXPECT_TRUE(DecodeUtf8(c.utf8).has_value()) << c.utf8;
    }
}

TEST(Text, InvalidSequencesAreRefusedOrReplaced)
{
    const char *invalid[] = {
        "\xff",              // never a lead byte
        "\xc0\xaf",          // an overlong slash
        "\xe3\x80",          // cut off
        "\xed\xa0\x80",      // a surrogate
        "\xf4\x90\x80\x80",  // past U+10FFFF
        "a\x80",             // a lone continuation byte
    };
    for (const char *text : invalid) {
        EXPECT_FALSE(DecodeUtf8(text).has_value()) << text;
        EXPECT_NE(Utf8ToUtf16(text).find(u'\uFFFD'), std::u16string::npos) << text;
    }
    // A lone half of a pair, as a text control may hold one.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"1"),
              "\uFFFD"
              "1");
    const std::u16string lowHalfLast = {u'1', char16_t(0xDC00)};
    EXPECT_EQ(Utf16ToUtf8(lowHalfLast), "1\uFFFD");
}

}  // namespace
}  // namespace velorin::app
