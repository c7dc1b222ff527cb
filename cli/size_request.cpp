#include "size_request.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>

namespace velorin::cli {
namespace {

constexpr int64_t kPercentScale = 1'000'000;  // a percentage's fixed-point unit
constexpr int kPercentDecimals = 6;

bool IsDigits(const std::string &text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A positive whole number of pixels, at most kMaxSide.  On failure, problem
// is what is wrong with it, to follow the side's name ("must be ...").
std::optional<int64_t> ParseSide(const std::string &text, std::string &problem)
{
    if (!IsDigits(text)) {
        problem = "must be a whole number of pixels";
        return std::nullopt;
    }
    // Leading zeros are fine; the length check keeps the value from overflowing.
    const std::string digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
    if (digits.size() > 10 || (digits.empty() ? 0 : std::stoll(digits)) > kMaxSide) {
        problem = "must be at most " + std::to_string(kMaxSide) + " pixels";
        return std::nullopt;
    }
    const int64_t value = digits.empty() ? 0 : std::stoll(digits);
    if (value < 1) {
        problem = "must be at least 1 pixel";
        return std::nullopt;
    }
    return value;
}

// Both sides of a box: when both are wrong, one sentence names both, so that
// a corrected command is not refused again for the other side.
bool ParseBox(const std::string &widthText, const std::string &heightText, int64_t &width,
              int64_t &height, std::string &error)
{
    std::string widthProblem, heightProblem;
    const auto parsedWidth = ParseSide(widthText, widthProblem);
    const auto parsedHeight = ParseSide(heightText, heightProblem);
    if (!parsedWidth && !parsedHeight) {
        error = widthProblem == heightProblem
                    ? "the width and the height " + widthProblem
                    : "the width " + widthProblem + ", and the height " + heightProblem;
        return false;
    }
    if (!parsedWidth || !parsedHeight) {
        error = parsedWidth ? "the height " + heightProblem : "the width " + widthProblem;
        return false;
    }
    width = *parsedWidth;
    height = *parsedHeight;
    return true;
}

// "50", "12.5", "0.25": a positive percentage with up to six decimals.
std::optional<int64_t> ParsePercent(const std::string &text, std::string &error)
{
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    const bool wellFormed = (IsDigits(whole) || (whole.empty() && !fraction.empty())) &&
                            (point == std::string::npos || IsDigits(fraction));
    if (!wellFormed) {
        error = "a percentage must be a number followed by %, such as 50% or 12.5%";
        return std::nullopt;
    }
    if (fraction.size() > kPercentDecimals) {
        error = "a percentage may have at most 6 decimals";
        return std::nullopt;
    }
    const std::string wholeDigits =
        whole.substr(std::min(whole.find_first_not_of('0'), whole.size()));
    if (wholeDigits.size() > 7) {
        error = "the percentage is too large";
        return std::nullopt;
    }
    int64_t value = (wholeDigits.empty() ? 0 : std::stoll(wholeDigits)) * kPercentScale;
    int64_t unit = kPercentScale;
    for (char digit : fraction) {
        unit /= 10;
        value += (digit - '0') * unit;
    }
    if (value <= 0) {
        error = "the percentage must be more than 0";
        return std::nullopt;
    }
    return value;
}

// Sides and percentages are never negative, and a product or sum too large
// for 64 bits is far beyond any side the tool accepts: saturating keeps it
// refused.  (Plain checks rather than a wider type or compiler built-ins, so
// that every compiler takes the same steps.)
constexpr int64_t kTooLarge = INT64_MAX;

int64_t Product(int64_t a, int64_t b)
{
    return b != 0 && a > kTooLarge / b ? kTooLarge : a * b;
}

int64_t Sum(int64_t a, int64_t b)
{
    return a > kTooLarge - b ? kTooLarge : a + b;
}

// round(value * multiplier / divisor), halves rounded up, for a value and
// multiplier of at least 0 and a divisor above 0.  The multiplier is split
// into whole divisors and a part below one, so that no product is wider
// than a side times a side (or a side times 100%) for any request the
// parser gives: the result is exact with 64-bit integers.
int64_t RoundedScale(int64_t value, int64_t multiplier, int64_t divisor)
{
    const int64_t whole = Product(value, multiplier / divisor);
    const int64_t part = Product(value, multiplier % divisor);
    if (whole == kTooLarge || part == kTooLarge) {
        return kTooLarge;
    }
    const int64_t remainder = part % divisor;
    return Sum(whole, part / divisor + (remainder >= divisor - remainder ? 1 : 0));
}

std::optional<int32_t> ClampSide(int64_t side)
{
    if (side > kMaxSide) {
        return std::nullopt;
    }
    return static_cast<int32_t>(std::max<int64_t>(side, 1));
}

// The geometry without its trailing marks.
std::optional<SizeRequest> ParseGeometry(const std::string &text, SizeRequest request,
                                         std::string &error)
{
    if (text.back() == '%') {
        const auto percent = ParsePercent(text.substr(0, text.size() - 1), error);
        if (!percent) {
            return std::nullopt;
        }
        request.kind = SizeRequest::Kind::Percent;
        request.percentMillionths = *percent;
        return request;
    }
    const size_t cross = text.find_first_of("xX");
    const std::string widthText = text.substr(0, cross);
    const std::string heightText = cross == std::string::npos ? "" : text.substr(cross + 1);
    // "640" and "640x" give the width alone, "x480" the height alone.
    if (heightText.empty() || widthText.empty()) {
        const bool widthAlone = heightText.empty();
        if (widthAlone && widthText.empty()) {
            error = "give a width, a height or both, as in 640, x480 or 640x480";
            return std::nullopt;
        }
        std::string problem;
        const auto side = ParseSide(widthAlone ? widthText : heightText, problem);
        if (!side) {
            error = std::string(widthAlone ? "the width " : "the height ") + problem;
            return std::nullopt;
        }
        request.kind = widthAlone ? SizeRequest::Kind::WidthOnly : SizeRequest::Kind::HeightOnly;
        (widthAlone ? request.width : request.height) = *side;
        return request;
    }
    if (!ParseBox(widthText, heightText, request.width, request.height, error)) {
        return std::nullopt;
    }
    request.kind = SizeRequest::Kind::Fit;
    return request;
}

}  // namespace

std::optional<Gravity> ParseGravity(const std::string &text)
{
    static const std::pair<const char *, Gravity> kNames[] = {
        {"centre", Gravity::Centre},       {"center", Gravity::Centre},
        {"north", Gravity::North},         {"south", Gravity::South},
        {"east", Gravity::East},           {"west", Gravity::West},
        {"northeast", Gravity::NorthEast}, {"northwest", Gravity::NorthWest},
        {"southeast", Gravity::SouthEast}, {"southwest", Gravity::SouthWest},
    };
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    for (const auto &[name, gravity] : kNames) {
        if (lower == name) {
            return gravity;
        }
    }
    return std::nullopt;
}

PixelWindow CropWindow(PixelSize picture, int64_t boxWidth, int64_t boxHeight, Gravity gravity)
{
    PixelWindow window;
    window.width = int32_t(std::min<int64_t>(boxWidth, picture.width));
    window.height = int32_t(std::min<int64_t>(boxHeight, picture.height));
    using G = Gravity;
    const bool west = gravity == G::West || gravity == G::NorthWest || gravity == G::SouthWest;
    const bool east = gravity == G::East || gravity == G::NorthEast || gravity == G::SouthEast;
    const bool north = gravity == G::North || gravity == G::NorthWest || gravity == G::NorthEast;
    const bool south = gravity == G::South || gravity == G::SouthWest || gravity == G::SouthEast;
    // Along each axis: at the near side, at the far side, or halfway (rounded down).
    const auto offset = [](int32_t spare, bool nearSide, bool farSide) {
        return nearSide ? 0 : farSide ? spare : spare / 2;
    };
    window.x = offset(picture.width - window.width, west, east);
    window.y = offset(picture.height - window.height, north, south);
    return window;
}

std::optional<SizeRequest> ParseSizeRequest(const std::string &text, std::string &error)
{
    SizeRequest request;
    if (text.empty()) {
        error = "the size is empty";
        return std::nullopt;
    }
    std::string body = text;
    const char last = body.back();
    if (last == '>' || last == '<') {
        request.only = last == '>' ? SizeRequest::Only::Shrink : SizeRequest::Only::Enlarge;
        body.pop_back();
    }
    char boxMark = 0;
    if (!body.empty() && (body.back() == '!' || body.back() == '^')) {
        boxMark = body.back();
        body.pop_back();
    }
    if (body.empty()) {
        error = "the size is empty";
        return std::nullopt;
    }
    const std::optional<SizeRequest> parsed = ParseGeometry(body, request, error);
    if (!parsed) {
        return std::nullopt;
    }
    request = *parsed;
    if (boxMark != 0) {
        if (request.kind != SizeRequest::Kind::Fit) {
            error = std::string("'") + boxMark + "' needs both sides, as in 640x480" + boxMark;
            return std::nullopt;
        }
        request.kind = boxMark == '!' ? SizeRequest::Kind::Exact : SizeRequest::Kind::Fill;
    }
    if (request.kind == SizeRequest::Kind::Percent && request.only != SizeRequest::Only::Any) {
        error = "'>' and '<' go with sizes in pixels, not percentages";
        return std::nullopt;
    }
    return request;
}

std::optional<PixelSize> ResolveSize(const SizeRequest &request, PixelSize source)
{
    int64_t width = 0;
    int64_t height = 0;
    // Whether the box's width is the side that binds: its ratio to the
    // source's width is the smaller one (compared without division).
    const bool widthBinds =
        Product(request.width, source.height) <= Product(request.height, source.width);
    auto byWidth = [&] {
        width = request.width;
        height = RoundedScale(source.height, request.width, source.width);
    };
    auto byHeight = [&] {
        height = request.height;
        width = RoundedScale(source.width, request.height, source.height);
    };
    switch (request.kind) {
    case SizeRequest::Kind::Fit:
        widthBinds ? byWidth() : byHeight();
        break;
    case SizeRequest::Kind::Fill:
        widthBinds ? byHeight() : byWidth();
        break;
    case SizeRequest::Kind::Exact:
        width = request.width;
        height = request.height;
        break;
    case SizeRequest::Kind::WidthOnly:
        byWidth();
        break;
    case SizeRequest::Kind::HeightOnly:
        byHeight();
        break;
    case SizeRequest::Kind::Percent:
        width = RoundedScale(source.width, request.percentMillionths, 100 * kPercentScale);
        height = RoundedScale(source.height, request.percentMillionths, 100 * kPercentScale);
        break;
    }
    // Only shrinking: a source that already fits (no side larger than
    // asked) keeps its size.  Only enlarging: a source that is not smaller
    // on every side asked for keeps its size.
    const bool givesWidth = request.kind != SizeRequest::Kind::HeightOnly;
    const bool givesHeight = request.kind != SizeRequest::Kind::WidthOnly;
    if (request.only == SizeRequest::Only::Shrink) {
        const bool larger = (givesWidth && source.width > request.width) ||
                            (givesHeight && source.height > request.height);
        if (!larger) {
            return source;
        }
    } else if (request.only == SizeRequest::Only::Enlarge) {
        const bool smaller = (!givesWidth || source.width < request.width) &&
                             (!givesHeight || source.height < request.height);
        if (!smaller) {
            return source;
        }
    }
    const auto clampedWidth = ClampSide(width);
    const auto clampedHeight = ClampSide(height);
    if (!clampedWidth || !clampedHeight) {
        return std::nullopt;
    }
    return PixelSize{*clampedWidth, *clampedHeight};
}

}  // namespace velorin::cli
