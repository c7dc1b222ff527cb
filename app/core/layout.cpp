/*
 * Converts the stored twip places to pixels for a given density and derives where the result label
 * and the result box go for a transfer; all rounding goes through RoundToInt, half to even.
 */
#include "layout.h"

#include "reply_number.h"

#include <stdexcept>
#include <string>

namespace velorin::app {

namespace {
// The gap between the source box's right edge and the result label, and the
// result box's top: 16 and 64 pixels at the standard density.
constexpr int kResultGapTwips = 240;
constexpr int kResultTopTwips = 960;
}  // namespace

int TwipsToPixels(int twips, int dpi)
{
    // The product is taken in double before dividing, so 240 twips gives exactly 16 at 96 dpi and
    // exactly 20 at 120 dpi.
    return RoundToInt(static_cast<double>(twips) * dpi / kTwipsPerInch);
}

Rect ToPixels(const Rect &twips, int dpi)
{
    return {TwipsToPixels(twips.left, dpi), TwipsToPixels(twips.top, dpi),
            TwipsToPixels(twips.width, dpi), TwipsToPixels(twips.height, dpi)};
}

const ControlLayout &Control(std::string_view name)
{
    // The search runs through kControls in order and returns the first entry whose name matches.
    for (const ControlLayout &control : kControls) {
        if (control.name == name) {
            return control;
        }
    }
    throw std::out_of_range("no control " + std::string(name));
}

int ResultLabelLeft(int sourceOuterWidth, int windowInnerWidth, int dpi)
{
    const float a = static_cast<float>(sourceOuterWidth + TwipsToPixels(kResultGapTwips, dpi));
    const float b = static_cast<float>(windowInnerWidth) / 2.0f;
    // At 96 dpi, a source 400 wide gives 416 against half of 629, which is 314.5, so the result is
    // 314.
    return RoundToInt(a < b ? a : b);
}

Rect ResultBoxPlace(int labelLeft, int16_t w, int16_t h, const BoxSizes &now, int dpi)
{
    const int frameWidth = now.outerWidth - now.innerWidth;
    const int frameHeight = now.outerHeight - now.innerHeight;
    const float outerWidth = static_cast<float>(w) + static_cast<float>(frameWidth);
    const float outerHeight = static_cast<float>(h) + static_cast<float>(frameHeight);
    return {labelLeft, TwipsToPixels(kResultTopTwips, dpi), RoundToInt(outerWidth),
            RoundToInt(outerHeight)};
}

}  // namespace velorin::app
