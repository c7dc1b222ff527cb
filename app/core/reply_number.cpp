#include "reply_number.h"

#include "app_error.h"
#include "text.h"

#include <cfenv>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace velorin::app {

namespace {
// nearbyint rounds in the current mode; the program never leaves the
// default round-to-nearest-even, but saying so keeps this independent of
// anyone else touching the floating-point environment.
double RoundHalfEven(double value)
{
    const int previous = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value);
    std::fesetround(previous);
    return rounded;
}

// White space as a Unicode-aware regular expression's \s has it: the
// separators (Zs, Zl, Zp) and the five ASCII controls.  A reply typed with
// an input method easily carries an ideographic space.
bool IsSpace(char32_t c)
{
    switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x00A0:
    case 0x1680:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The parts of a number in the accepted notation:
//   [+-]? ( digits [.] digits? | . digits ) ( [eE] [+-]? digits )?
struct Notation {
    std::string sign;
    std::string mantissa;
    std::string exponent;  // with its sign, empty when there is none
};

std::optional<Notation> Split(const std::string &text)
{
    Notation parts;
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        parts.sign = text.substr(i++, 1);
    }
    const size_t start = i;
    size_t wholeDigits = 0;
    while (i < text.size() && IsDigit(text[i])) {
        ++i;
        ++wholeDigits;
    }
    size_t fractionDigits = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) {
            ++i;
            ++fractionDigits;
        }
    }
    if (wholeDigits == 0 && fractionDigits == 0) {
        return std::nullopt;
    }
    parts.mantissa = text.substr(start, i - start);
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        const size_t exponentStart = ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        size_t exponentDigits = 0;
        while (i < text.size() && IsDigit(text[i])) {
            ++i;
            ++exponentDigits;
        }
        if (exponentDigits == 0) {
            return std::nullopt;
        }
        parts.exponent = text.substr(exponentStart, i - exponentStart);
    }
    if (i != text.size()) {
        return std::nullopt;
    }
    return parts;
}

// The decimal order of magnitude of the first non-zero digit of a number in
// the notation ReplyToInt16 accepts, or nothing when every digit is zero.
// Done on the text so that numbers far outside a double's range still get
// the right error (overflow) or round to zero, without relying on how a
// library reports out-of-range conversions.
std::optional<long long> DecimalOrder(const std::string &mantissa, long long exponent)
{
    const size_t point = mantissa.find('.');
    const std::string whole = point == std::string::npos ? mantissa : mantissa.substr(0, point);
    const std::string fraction =
        point == std::string::npos ? std::string() : mantissa.substr(point + 1);
    for (size_t i = 0; i < whole.size(); ++i) {
        if (whole[i] != '0') {
            return static_cast<long long>(whole.size() - i - 1) + exponent;
        }
    }
    for (size_t k = 0; k < fraction.size(); ++k) {
        if (fraction[k] != '0') {
            return -static_cast<long long>(k + 1) + exponent;
        }
    }
    return std::nullopt;
}

long long ExponentValue(const std::string &text)
{
    if (text.empty()) {
        return 0;
    }
    const bool negative = text[0] == '-';
    size_t first = text[0] == '+' || text[0] == '-' ? 1 : 0;
    while (first + 1 < text.size() && text[first] == '0') {
        ++first;
    }
    const std::string significant = text.substr(first);
    // Anything beyond nine digits is astronomically large or small either way.
    const long long size = significant.size() > 9 ? 1'000'000'000LL : std::stoll(significant);
    return negative ? -size : size;
}

// The reply without the white space around it, when all that is left is
// ASCII; a character beyond it cannot belong to a number.
std::optional<std::string> TrimmedAscii(std::string_view reply)
{
    const std::optional<std::u32string> points = DecodeUtf8(reply);
    if (!points) {
        return std::nullopt;
    }
    size_t first = 0;
    size_t last = points->size();
    while (first < last && IsSpace((*points)[first])) {
        ++first;
    }
    while (last > first && IsSpace((*points)[last - 1])) {
        --last;
    }
    std::string ascii;
    for (size_t i = first; i < last; ++i) {
        if ((*points)[i] >= 0x80) {
            return std::nullopt;
        }
        ascii += static_cast<char>((*points)[i]);
    }
    return ascii;
}
}  // namespace

int16_t RoundToInt16(double value)
{
    if (!std::isfinite(value)) {
        throw AppError(kOverflow);
    }
    const double rounded = RoundHalfEven(value);
    if (rounded < std::numeric_limits<int16_t>::min() ||
        rounded > std::numeric_limits<int16_t>::max()) {
        throw AppError(kOverflow);
    }
    return static_cast<int16_t>(rounded);
}

int16_t ReplyToInt16(std::string_view reply)
{
    // Plain decimal notation only: "inf", "nan", hexadecimal and digit
    // grouping are not sizes anyone types on purpose.
    const std::optional<std::string> text = TrimmedAscii(reply);
    const std::optional<Notation> parts = text ? Split(*text) : std::nullopt;
    if (!parts) {
        throw AppError(kTypeMismatch);
    }

    const std::optional<long long> order =
        DecimalOrder(parts->mantissa, ExponentValue(parts->exponent));
    if (!order || *order < -1) {
        return 0;  // below 0.1 in size: rounds to zero
    }
    if (*order >= 5) {
        throw AppError(kOverflow);  // at least 100000 in size
    }

    // Within a few orders of one the text converts exactly as typed;
    // from_chars takes no plus sign.
    const std::string number = (parts->sign == "-" ? "-" : "") + parts->mantissa +
                               (parts->exponent.empty() ? "" : "e" + parts->exponent);
    double value = 0;
    const char *end = number.data() + number.size();
    const auto [stop, error] = std::from_chars(number.data(), end, value);
    if (error != std::errc() || stop != end) {
        throw AppError(kTypeMismatch);
    }
    return RoundToInt16(value);
}

int RoundToInt(double value)
{
    return static_cast<int>(RoundHalfEven(value));
}

}  // namespace velorin::app
