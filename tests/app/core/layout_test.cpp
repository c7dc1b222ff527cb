// The layout in twips as pixels at several densities, and where a transfer
// puts the result label and box.
#include "layout.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velorin::app {
namespace {

TEST(Layout, TwipsToPixels)
{
    const struct {
        int twips;
        int dpi;
        int pixels;
    } cases[] = {
        {15, 96, 1},      {1215, 96, 81},   {9435, 96, 629},  {5985, 96, 399},  {1215, 120, 101},
        {375, 120, 31},   {9435, 120, 786}, {1215, 144, 122}, {1095, 144, 110}, {255, 144, 26},
        {9435, 144, 944}, {5985, 144, 598}, {960, 192, 128},  {0, 144, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TwipsToPixels(c.twips, c.dpi), c.pixels) << c.twips << " at " << c.dpi;
    }
}

// At 96 dots per inch every stored value is a whole number of pixels, 15
// twips each: the places the window has always had.
TEST(Layout, ControlsAtStandardDensity)
{
    const struct {
        const char *name;
        Rect pixels;
    } cases[] = {
        {"cmdBltOld", {184, 8, 81, 25}}, {"cmdBlt", {96, 8, 81, 25}},
        {"picDest", {96, 64, 81, 65}},   {"picSrc", {8, 64, 81, 65}},
        {"cmdSave", {272, 8, 81, 25}},   {"cmdOpen", {8, 8, 81, 25}},
        {"lblDest", {96, 40, 73, 17}},   {"lblSrc", {8, 40, 81, 17}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Rect twips = Control(c.name).twips;
        EXPECT_EQ(ToPixels(twips, kStandardDpi), c.pixels);
        for (int value : {twips.left, twips.top, twips.width, twips.height}) {
            EXPECT_EQ(value % 15, 0);
        }
    }
    EXPECT_EQ(ToPixels(kWindowInnerArea, kStandardDpi), (Rect{80, 102, 629, 399}));
}

TEST(Layout, StoredOrderAndTabOrder)
{
    std::string order;
    std::set<int> tabIndices;
    for (const ControlLayout &control : kControls) {
        order += std::string(control.name) + " ";
        if (control.kind != ControlKind::kFileDialog) {
            EXPECT_TRUE(tabIndices.insert(control.tabIndex).second) << control.name;
        }
    }
    EXPECT_EQ(order, "cmdBltOld cmdBlt picDest picSrc cmdSave cmdOpen dlgFile lblDest lblSrc ");
    // Every index from 0 to 7, once.
    EXPECT_EQ(tabIndices.size(), 8u);
    EXPECT_EQ(*tabIndices.begin(), 0);
    EXPECT_EQ(*tabIndices.rbegin(), 7);
    EXPECT_EQ(Control("picDest").tabIndex, 0);
    EXPECT_EQ(Control(kDefaultButton).kind, ControlKind::kPushButton);
    EXPECT_THROW(Control("cmdNothing"), std::out_of_range);
}

// The label stands 16 px (240 twips) right of the source box, or at half
// the window's inner width once that is nearer; an odd width gives a half
// pixel, which goes to the even neighbour.
TEST(Layout, ResultLabelLeft)
{
    const struct {
        int sourceOuterWidth;
        int windowInnerWidth;
        int dpi;
        int left;
    } cases[] = {
        {81, 629, 96, 97},                           // the initial source box: beside it
        {202, 629, 96, 218},                         // a 200-pixel picture in its frame
        {298, 629, 96, 314},                         // 314 < 314.5: beside it
        {299, 629, 96, 314},                         // 315 >= 314.5: half the window, to even
        {1000, 629, 96, 314}, {1000, 631, 96, 316},  // 315.5 to even
        {1000, 800, 96, 400}, {299, 800, 96, 315},   // a widened window: beside it again
        {0, 629, 96, 16},     {81, 944, 144, 105},   // the gap is 24 px at 144
        {600, 944, 144, 472}, {81, 786, 120, 101},   // 20 px at 120
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ResultLabelLeft(c.sourceOuterWidth, c.windowInnerWidth, c.dpi), c.left)
            << c.sourceOuterWidth << " in " << c.windowInnerWidth << " at " << c.dpi;
    }
}

// The result box follows the label, stands at the layout's top, and takes
// whatever outer size makes its inner area w x h.
TEST(Layout, ResultBoxPlace)
{
    const struct {
        int labelLeft;
        int16_t w;
        int16_t h;
        BoxSizes now;
        int dpi;
        Rect place;
    } cases[] = {
        {97, 200, 150, {81, 65, 77, 61}, 96, {97, 64, 204, 154}},
        {314, 0, 0, {81, 65, 77, 61}, 96, {314, 64, 4, 4}},
        {16, -10, 5, {81, 65, 77, 61}, 96, {16, 64, -6, 9}},
        {97, 32767, -32768, {10, 10, 10, 10}, 96, {97, 64, 32767, -32768}},
        {105, 100, 100, {126, 102, 120, 96}, 144, {105, 96, 106, 106}},
        {101, 50, 60, {101, 81, 97, 77}, 120, {101, 80, 54, 64}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ResultBoxPlace(c.labelLeft, c.w, c.h, c.now, c.dpi), c.place)
            << c.w << " x " << c.h << " at " << c.dpi;
    }
}

}  // namespace
}  // namespace velorin::app
