/*
 * Decodes and encodes UTF-8 by hand: NextPoint reads one checked code point and AppendUtf8 writes
 * one. The three public conversions loop over them; DecodeUtf8 fails on the first bad sequence,
 * while the UTF-16 conversions put U+FFFD in its place.
 */
#include "text.h"

namespace velorin::app {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// One code point from text at i, i moved past it; nothing for an invalid
// sequence, i then moved past its first byte.
std::optional<char32_t> NextPoint(std::string_view text, size_t &i)
{
    // Callers call this only with i inside text. The lead byte is taken at once, so a rejected
    // sequence has moved i on by exactly one byte.
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) {
        return lead;
    }
    int extra = 0;
    char32_t point = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        point = lead & 0x1F;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        point = lead & 0x0F;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        point = lead & 0x07;
        least = 0x10000;
    } else {
        return std::nullopt;
    }
    size_t at = i;
    for (int k = 0; k < extra; ++k, ++at) {
        if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        point = (point << 6) | (static_cast<unsigned char>(text[at]) & 0x3F);
    }
    // least rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it fails.
    // Surrogate values and anything past U+10FFFF fail as well.
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return std::nullopt;
    }
    // i moves past the continuation bytes only on success.
    i = at;
    return point;
}

void AppendUtf8(std::string &out, char32_t point)
{
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}
}  // namespace

std::optional<std::u32string> DecodeUtf8(std::string_view text)
{
    std::u32string points;
    for (size_t i = 0; i < text.size();) {
        const std::optional<char32_t> point = NextPoint(text, i);
        if (!point) {
            return std::nullopt;
        }
        points += *point;
    }
    return points;
}

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        // Each byte where a sequence fails becomes one U+FFFD, and decoding starts again at the
        // next byte.
        const char32_t point = NextPoint(text, i).value_or(kReplacement);
        if (point < 0x10000) {
            out += static_cast<char16_t>(point);
        } else {
            // Above U+FFFF the point splits into a pair: U+1F600 less 0x10000 is 0xF600, which
            // gives D83D and then DE00.
            out += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        char32_t point = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // A high half followed by a low half combines into one point, and ++i takes in the low
            // half.
            point = 0x10000 + ((unit - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            point = kReplacement;  // a lone half of a pair
        }
        AppendUtf8(out, point);
    }
    return out;
}

}  // namespace velorin::app
