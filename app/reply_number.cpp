#include "reply_number.h"

#include "app_error.h"

#include <QRegularExpression>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <limits>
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

// The decimal order of magnitude of the first non-zero digit of a number in
// the notation replyToInt16 accepts, or nothing when every digit is zero.
// Done on the text so that numbers far outside a double's range still get
// the right error (overflow) or round to zero, without relying on how a
// library reports out-of-range conversions.
std::optional<long long> DecimalOrder(const QString &mantissa, long long exponent)
{
    const qsizetype point = mantissa.indexOf(QLatin1Char('.'));
    const QString whole = point < 0 ? mantissa : mantissa.left(point);
    const QString fraction = point < 0 ? QString() : mantissa.mid(point + 1);
    for (qsizetype i = 0; i < whole.size(); ++i) {
        if (whole[i] != QLatin1Char('0')) {
            return static_cast<long long>(whole.size() - i - 1) + exponent;
        }
    }
    for (qsizetype k = 0; k < fraction.size(); ++k) {
        if (fraction[k] != QLatin1Char('0')) {
            return -static_cast<long long>(k + 1) + exponent;
        }
    }
    return std::nullopt;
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

int16_t ReplyToInt16(const QString &reply)
{
    // Plain decimal notation only: "inf", "nan", hexadecimal and digit
    // grouping are not sizes anyone types on purpose.
    static const QRegularExpression number(QStringLiteral(
        "^\\s*([+-]?)((?:[0-9]+\\.?[0-9]*)|(?:\\.[0-9]+))(?:[eE]([+-]?[0-9]+))?\\s*$"));
    const QRegularExpressionMatch match = number.match(reply);
    if (!match.hasMatch()) {
        throw AppError(kTypeMismatch);
    }
    const QString sign = match.captured(1);
    const QString mantissa = match.captured(2);
    const QString exponentText = match.captured(3);

    long long exponent = 0;
    if (!exponentText.isEmpty()) {
        const QString digits =
            exponentText.startsWith(QLatin1Char('+')) || exponentText.startsWith(QLatin1Char('-'))
                ? exponentText.mid(1)
                : exponentText;
        QString significant = digits;
        while (significant.size() > 1 && significant.startsWith(QLatin1Char('0'))) {
            significant.remove(0, 1);
        }
        // Anything beyond nine digits is astronomically large or small either way.
        exponent = significant.size() > 9 ? 1'000'000'000LL : significant.toLongLong();
        if (exponentText.startsWith(QLatin1Char('-'))) {
            exponent = -exponent;
        }
    }

    const std::optional<long long> order = DecimalOrder(mantissa, exponent);
    if (!order || *order < -1) {
        return 0;  // below 0.1 in size: rounds to zero
    }
    if (*order >= 5) {
        throw AppError(kOverflow);  // at least 100000 in size
    }

    // Within a few orders of one the text converts exactly as typed.
    const std::string text =
        (sign + mantissa +
         (exponentText.isEmpty() ? QString() : QStringLiteral("e") + exponentText))
            .toStdString();
    const char *first = text.c_str();
    if (*first == '+') {
        ++first;  // from_chars takes no plus sign
    }
    double value = 0;
    const auto [end, error] = std::from_chars(first, text.c_str() + text.size(), value);
    if (error != std::errc() || end != text.c_str() + text.size()) {
        throw AppError(kTypeMismatch);
    }
    return RoundToInt16(value);
}

int RoundToInt(double value)
{
    return static_cast<int>(RoundHalfEven(value));
}

}  // namespace velorin::app
